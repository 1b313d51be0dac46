#pragma once
// The base of the engine's attribute-carrying objects. Blocks they hand out come from the C
// heap, which is the engine's shared allocator itself, so the engine never has to create its
// own allocator object through the runtime.
#include <cstdlib>

#include "runtime/AttributeForwarder.h"
#include "runtime/ResultCodes.h"

template <class Derived, class I, class... Others>
class CEngineObject : public CAttributeForwarder<Derived, I, Others...> {
 public:
  void* Alloc(ULONG bytes) override { return std::malloc(bytes ? bytes : 1); }
  HRESULT Free(void* p) override {
    std::free(p);
    return BO_OK;
  }
};

inline void* EngineAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }

// A free-standing container of the engine (progress entries, error entries, tracks' values).
class CEngineContainer : public CEngineObject<CEngineContainer, IAttributeContainer> {
 public:
  static constexpr const char16_t* kClassName = u"CEngineContainer";
};

// An object whose attributes are another object's: every attribute method goes to the target
// (which the derived class sets in m_target before first use and keeps alive), so values and
// interface entries set through either object are seen through both.
template <class Derived, class I, class... Others>
class CDelegatingObject : public CAttributeForwardingTo<Derived, I, Others...> {
 public:
  void* Alloc(ULONG bytes) override { return EngineAlloc(bytes); }
  HRESULT Free(void* p) override {
    std::free(p);
    return BO_OK;
  }
};
