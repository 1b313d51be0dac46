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

inline HRESULT CreateEngineContainer(IAttributeContainer** out) { return CreateAttributeObject<CEngineContainer>(out); }

// An object whose attributes are another object's: every attribute method goes to the target
// (which the derived class sets before first use and keeps alive), so values and interface
// entries set through either object are seen through both.
template <class Derived, class I, class... Others>
class CDelegatingObject : public CObject<Derived, I, Others...> {
 public:
  void* Alloc(ULONG bytes) override { return EngineAlloc(bytes); }
  HRESULT Free(void* p) override {
    std::free(p);
    return BO_OK;
  }
  ULONG GetAttributeCount() override { return m_target->GetAttributeCount(); }
  HRESULT GetAttributeByIndex(ULONG index, ULONG* id, ULONG* type) override {
    return m_target->GetAttributeByIndex(index, id, type);
  }
  const char* GetAttributeName(ULONG id) override { return m_target->GetAttributeName(id); }
  ULONG GetLong(ULONG id) override { return m_target->GetLong(id); }
  HRESULT SetLong(ULONG id, ULONG value) override { return m_target->SetLong(id, value); }
  bool GetBool(ULONG id) override { return m_target->GetBool(id); }
  HRESULT SetBool(ULONG id, bool value) override { return m_target->SetBool(id, value); }
  HRESULT GetLongArray(ULONG id, ULONG** values, ULONG* count) override {
    return m_target->GetLongArray(id, values, count);
  }
  HRESULT SetLongArray(ULONG id, const ULONG* values, ULONG count) override {
    return m_target->SetLongArray(id, values, count);
  }
  HRESULT GetString(ULONG id, char16_t** text) override { return m_target->GetString(id, text); }
  HRESULT SetString(ULONG id, const char16_t* text) override { return m_target->SetString(id, text); }
  HRESULT GetData(ULONG id, BYTE** data, ULONG* size) override { return m_target->GetData(id, data, size); }
  HRESULT SetData(ULONG id, const BYTE* data, ULONG size) override { return m_target->SetData(id, data, size); }
  ULONG GetInterfaceEntryCount() override { return m_target->GetInterfaceEntryCount(); }
  ULONG GetInterfaceCount(REFIID iid) override { return m_target->GetInterfaceCount(iid); }
  HRESULT GetInterface(REFIID iid, ULONG index, void** out) override { return m_target->GetInterface(iid, index, out); }
  HRESULT AddInterface(REFIID iid, IBoUnknown* object, bool query) override {
    return m_target->AddInterface(iid, object, query);
  }
  HRESULT SetLongLong(ULONG id, ULONGLONG value) override { return m_target->SetLongLong(id, value); }
  ULONGLONG GetLongLong(ULONG id) override { return m_target->GetLongLong(id); }
  HRESULT SetLongLongArray(ULONG id, const ULONGLONG* values, ULONG count) override {
    return m_target->SetLongLongArray(id, values, count);
  }
  HRESULT GetLongLongArray(ULONG id, ULONGLONG** values, ULONG* count) override {
    return m_target->GetLongLongArray(id, values, count);
  }
  HRESULT SetPtr(ULONG id, void* value) override { return m_target->SetPtr(id, value); }
  HRESULT GetPtr(ULONG id, void** value) override { return m_target->GetPtr(id, value); }
  HRESULT SetPointerArray(ULONG id, void* const* values, ULONG count) override {
    return m_target->SetPointerArray(id, values, count);
  }
  HRESULT GetPointerArray(ULONG id, void*** values, ULONG* count) override {
    return m_target->GetPointerArray(id, values, count);
  }
  HRESULT Clear() override { return m_target->Clear(); }
  HRESULT RemoveInterface(REFIID iid, IBoUnknown* object) override { return m_target->RemoveInterface(iid, object); }
  ULONG CopyAttribute(ULONG id, IAttributeContainer* source) override { return m_target->CopyAttribute(id, source); }

 protected:
  IAttributeContainer* m_target = nullptr;  // not owned here: the derived class holds it
};
