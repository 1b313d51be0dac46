#pragma once
// CAttributeForwarder<Derived, I, Others...>: the base of every attribute-carrying class. It is
// the object base for the listed interfaces (I derives from IAttributeContainer) and answers
// every IAttributeContainer method by forwarding it, unchanged, to the object's own
// AttributeStore; Alloc and Free go to the process-wide shared allocator.
//
//   class CThing : public CAttributeForwarder<CThing, IThing> { ... };
//   class CBoth : public CAttributeForwarder<CBoth, IMain, IOther> { ... };
//
// The store lives exactly as long as the object. When it cannot be made the object is
// unusable: HasStore() is false and CreateAttributeObject refuses it with 2.
//
// Threads: any; forwarded calls take the store's lock. The reference count is the object's.
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "runtime/AttributeStore.h"
#include "runtime/Object.h"
#include "runtime/SharedAllocator.h"

// CAttributeForwardingTo<Derived, I, Others...>: the object base for the listed interfaces
// with every IAttributeContainer method passed on, unchanged, to a target container that the
// derived level sets before first use and keeps alive (the object's own store, or another
// object whose attributes these are). Alloc and Free are left to the derived level.
template <class Derived, class I, class... Others>
class CAttributeForwardingTo : public CObject<Derived, I, Others...> {
  static_assert(std::is_base_of_v<IAttributeContainer, I>, "the main interface is an attribute container");

 public:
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
  IAttributeContainer* m_target = nullptr;  // not owned here
};

template <class Derived, class I, class... Others>
class CAttributeForwarder : public CAttributeForwardingTo<Derived, I, Others...> {
 public:
  CAttributeForwarder() : m_store(new (std::nothrow) AttributeStore(nullptr, true)) { this->m_target = m_store.get(); }

  bool HasStore() const { return m_store != nullptr; }
  // The object's own store (not AddRef'd; it lives as long as the object).
  AttributeStore* Store() const { return m_store.get(); }

  void* Alloc(ULONG bytes) override { return SharedAlloc(bytes); }
  HRESULT Free(void* p) override { return SharedFree(p); }

 private:
  std::unique_ptr<AttributeStore> m_store;  // deleted with the object, never through Release
};

// Creates an attribute-carrying object with new and hands out its interface Out with one
// reference. 4 null out; 2 when the object or its store cannot be made; else the object's
// QueryInterface result.
template <class T, class Out, class... Args>
HRESULT CreateAttributeObject(Out** out, Args&&... args) {
  if (!out) return 4;
  *out = nullptr;
  T* object = new (std::nothrow) T(std::forward<Args>(args)...);
  if (!object) return 2;
  object->AddRef();
  HRESULT hr = object->HasStore() ? object->QueryInterface(IidOf<Out>(), reinterpret_cast<void**>(out)) : 2;
  object->Release();
  return hr;
}
