#pragma once
// The object base: one reference count per object, an interface map made from the list of
// interfaces the class derives from, and the class-name method.
//
//   class CThing : public CObject<CThing, IThing, IOther> {
//    public:
//     static constexpr const char16_t* kClassName = u"CThing";
//   };
//
// Each listed interface answers its own id and the ids of the interfaces it extends (through
// its Base chain). The root id answers the FIRST listed interface's pointer. Classes that need
// more override InternalQueryInterface and call QueryFromMap for the rest.
#include <atomic>
#include <utility>
#include <type_traits>

#include "runtime/BoUnknown.h"
#include "runtime/ResultCodes.h"

namespace detail {

template <class I, class = void>
struct HasBase : std::false_type {};
template <class I>
struct HasBase<I, std::void_t<typename I::Base>> : std::true_type {};

// Walks I and its Base chain; on a match stores the pointer converted to the matched level.
template <class I>
bool MatchChain(I* p, REFIID iid, void** out) {
  if (IsEqualGUID(iid, IidOf<I>())) {
    *out = static_cast<void*>(p);
    return true;
  }
  if constexpr (HasBase<I>::value) {
    if constexpr (!std::is_same_v<typename I::Base, IBoUnknown>) {
      return MatchChain<typename I::Base>(static_cast<typename I::Base*>(p), iid, out);
    }
  }
  return false;
}

template <class First, class... Rest>
struct FirstOf {
  using type = First;
};

}  // namespace detail

template <class Derived, class... Interfaces>
class CObject : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0, "an object implements at least one interface");
  using First = typename detail::FirstOf<Interfaces...>::type;

 public:
  CObject() = default;
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;
  virtual ~CObject() = default;

  HRESULT QueryInterface(REFIID iid, void** out) override { return InternalQueryInterface(iid, out); }
  ULONG AddRef() override { return static_cast<ULONG>(m_refCount.fetch_add(1) + 1); }
  ULONG Release() override {
    LONG n = m_refCount.fetch_sub(1) - 1;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

  virtual HRESULT InternalQueryInterface(REFIID iid, void** out) { return QueryFromMap(iid, out); }
  virtual const char16_t* GetClassName() const { return Derived::kClassName; }

  // The identity pointer: the first listed interface, which also answers the root id.
  IBoUnknown* Identity() { return static_cast<First*>(this); }
  LONG RefCount() const { return m_refCount.load(); }

 protected:
  // Null out: E_POINTER. Root id: the first listed interface. Else the first listed interface
  // whose chain holds the id. None: E_NOINTERFACE with *out cleared.
  HRESULT QueryFromMap(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualGUID(iid, IBoUnknown::kIid)) {
      First* p = static_cast<First*>(this);
      p->AddRef();
      *out = static_cast<void*>(p);
      return BO_OK;
    }
    bool found = (detail::MatchChain<Interfaces>(static_cast<Interfaces*>(this), iid, out) || ...);
    if (!found) return E_NOINTERFACE;
    AddRef();
    return BO_OK;
  }

 private:
  std::atomic<LONG> m_refCount{0};
};
