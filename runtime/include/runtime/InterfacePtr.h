#pragma once
// The smart pointer every class holds interface pointers with.
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/BoUnknown.h"
#include "runtime/ResultCodes.h"

template <class I>
class InterfacePtr {
 public:
  InterfacePtr() = default;
  InterfacePtr(std::nullptr_t) {}
  // Takes a new reference to p.
  explicit InterfacePtr(I* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  InterfacePtr(const InterfacePtr& other) : m_p(other.m_p) {
    if (m_p) m_p->AddRef();
  }
  InterfacePtr(InterfacePtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  // From a pointer to a class or interface that is an I (an object MakeObject made, seen
  // through one of its interfaces): the same pointer, converted, with a reference of its own.
  template <class J, std::enable_if_t<!std::is_same_v<I, J> && std::is_convertible_v<J*, I*>, int> = 0>
  InterfacePtr(const InterfacePtr<J>& other) : m_p(other.Get()) {
    if (m_p) m_p->AddRef();
  }
  template <class J, std::enable_if_t<!std::is_same_v<I, J> && std::is_convertible_v<J*, I*>, int> = 0>
  InterfacePtr(InterfacePtr<J>&& other) : m_p(other.Detach()) {}
  // From a pointer of another interface: queried, empty when the object does not answer I.
  template <class J, std::enable_if_t<!std::is_same_v<I, J> && !std::is_convertible_v<J*, I*>, int> = 0>
  explicit InterfacePtr(const InterfacePtr<J>& other) {
    if (other) QueryFrom(other.Get());
  }
  ~InterfacePtr() { Release(); }

  InterfacePtr& operator=(const InterfacePtr& other) { return Assign(other.m_p); }
  InterfacePtr& operator=(InterfacePtr&& other) noexcept {
    if (this != &other) {
      I* old = std::exchange(m_p, std::exchange(other.m_p, nullptr));
      if (old) old->Release();
    }
    return *this;
  }
  InterfacePtr& operator=(std::nullptr_t) {
    Release();
    return *this;
  }

  // Nothing happens when p is already held; otherwise AddRef p, then Release the old one.
  InterfacePtr& Assign(I* p) {
    if (p == m_p) return *this;
    if (p) p->AddRef();
    I* old = std::exchange(m_p, p);
    if (old) old->Release();
    return *this;
  }
  // Holds p without AddRef (takes over the caller's reference).
  void Attach(I* p) {
    I* old = std::exchange(m_p, p);
    if (old) old->Release();
  }
  // Hands the held reference to the caller.
  I* Detach() { return std::exchange(m_p, nullptr); }
  void Release() {
    if (I* old = std::exchange(m_p, nullptr)) old->Release();
  }
  // Success is result BO_OK with a non-null pointer. Otherwise the pointer is cleared and the
  // code returned (E_NOINTERFACE when the object answered 0 with no pointer).
  template <class Src>
  HRESULT QueryFrom(Src* source) {
    if (!source) {
      Release();
      return E_NOINTERFACE;
    }
    void* raw = nullptr;
    HRESULT hr = source->QueryInterface(IidOf<I>(), &raw);
    if (hr == BO_OK && raw) {
      Attach(static_cast<I*>(raw));
      return BO_OK;
    }
    if (hr == BO_OK && !raw) hr = E_NOINTERFACE;
    if (hr != BO_OK && raw) static_cast<I*>(raw)->Release();
    Release();
    return hr;
  }
  template <class Src>
  HRESULT QueryFrom(const InterfacePtr<Src>& source) {
    return QueryFrom(source.Get());
  }
  // Stores the held pointer, AddRef'd, in out.
  HRESULT CopyTo(I** out) const {
    if (!out) return E_POINTER;
    *out = m_p;
    if (m_p) m_p->AddRef();
    return BO_OK;
  }
  HRESULT CopyTo(void** out) const { return CopyTo(reinterpret_cast<I**>(out)); }
  // The same for an interface the held class or interface is (an object MakeObject made).
  template <class J, std::enable_if_t<!std::is_same_v<I, J> && !std::is_void_v<J> && std::is_convertible_v<I*, J*>, int> = 0>
  HRESULT CopyTo(J** out) const {
    if (!out) return E_POINTER;
    *out = m_p;
    if (m_p) m_p->AddRef();
    return BO_OK;
  }

  I* Get() const { return m_p; }
  I* operator->() const { return m_p; }
  I& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // Address of the pointer for out parameters; the held pointer is released first.
  I** Put() {
    Release();
    return &m_p;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  friend bool operator==(const InterfacePtr& a, const InterfacePtr& b) { return a.m_p == b.m_p; }
  friend bool operator==(const InterfacePtr& a, const I* b) { return a.m_p == b; }

 private:
  I* m_p = nullptr;
};

// Copying AddRefs every element; clearing or destroying Releases every element.
template <class I>
using InterfacePtrVector = std::vector<InterfacePtr<I>>;
