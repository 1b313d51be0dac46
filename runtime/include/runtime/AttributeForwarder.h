#pragma once
// CAttributeForwarder<Derived, I, Others...>: the base of every attribute-carrying class. It is
// the object base for the listed interfaces (I derives from IAttributeContainer) and answers
// every IAttributeContainer method by forwarding it, unchanged, to the object's own
// AttributeStore; Alloc and Free go to the process-wide shared allocator.
//
//   class CThing : public CAttributeForwarder<CThing, IThing> { ... };
//   class CBoth : public CAttributeForwarder<CBoth, IMain, IOther> { ... };
//
// The store lives exactly as long as the object. When it cannot be made the constructor throws
// std::bad_alloc, so MakeObject makes no object and answers BO_E_OUTOFMEMORY.
//
// Threads: any; forwarded calls take the store's lock. The reference count is the object's.
#include <memory>
#include <type_traits>
#include <utility>

#include "runtime/AttributeStore.h"
#include "runtime/Object.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedAllocator.h"

// CForwardAttributes<Self, Base>: the one list of the attribute methods that a level passes on.
// Base is an object base whose interfaces derive from IAttributeContainer; every
// IAttributeContainer method from GetAttributeCount to CopyAttribute is answered by the same
// method, same arguments, of a target container that Self names (CRTP, no virtual call):
//   IAttributeContainer* ReadTarget();   // for the methods that only read
//   IAttributeContainer* WriteTarget();  // for the methods that change the target
// Alloc and Free are left to the levels. A level overrides what it answers itself and reaches
// the target through CForwardAttributes::Method. Users: the attribute forwarder below (the
// object's own store or another object), the project template (the engine project), the
// engine's layout node (its store of further attributes).
//
// No target (a null answer of the hook): nothing is called; every method answers
// BO_E_NOTREADY with its outputs cleared, and those that answer a value answer 0, false or
// null.
template <class Self, class Base>
class CForwardAttributes : public Base {
 public:
  ULONG GetAttributeCount() override {
    IAttributeContainer* t = Read();
    return t ? t->GetAttributeCount() : 0;
  }
  HRESULT GetAttributeByIndex(ULONG index, ULONG* id, ULONG* type) override {
    if (IAttributeContainer* t = Read()) return t->GetAttributeByIndex(index, id, type);
    return NotReady(id, type);
  }
  const char* GetAttributeName(ULONG id) override {
    IAttributeContainer* t = Read();
    return t ? t->GetAttributeName(id) : nullptr;
  }
  ULONG GetLong(ULONG id) override {
    IAttributeContainer* t = Read();
    return t ? t->GetLong(id) : 0;
  }
  HRESULT SetLong(ULONG id, ULONG value) override {
    IAttributeContainer* t = Write();
    return t ? t->SetLong(id, value) : BO_E_NOTREADY;
  }
  bool GetBool(ULONG id) override {
    IAttributeContainer* t = Read();
    return t && t->GetBool(id);
  }
  HRESULT SetBool(ULONG id, bool value) override {
    IAttributeContainer* t = Write();
    return t ? t->SetBool(id, value) : BO_E_NOTREADY;
  }
  HRESULT GetLongArray(ULONG id, ULONG** values, ULONG* count) override {
    if (IAttributeContainer* t = Read()) return t->GetLongArray(id, values, count);
    return NotReady(values, count);
  }
  HRESULT SetLongArray(ULONG id, const ULONG* values, ULONG count) override {
    IAttributeContainer* t = Write();
    return t ? t->SetLongArray(id, values, count) : BO_E_NOTREADY;
  }
  HRESULT GetString(ULONG id, char16_t** text) override {
    if (IAttributeContainer* t = Read()) return t->GetString(id, text);
    return NotReady(text);
  }
  HRESULT SetString(ULONG id, const char16_t* text) override {
    IAttributeContainer* t = Write();
    return t ? t->SetString(id, text) : BO_E_NOTREADY;
  }
  HRESULT GetData(ULONG id, BYTE** data, ULONG* size) override {
    if (IAttributeContainer* t = Read()) return t->GetData(id, data, size);
    return NotReady(data, size);
  }
  HRESULT SetData(ULONG id, const BYTE* data, ULONG size) override {
    IAttributeContainer* t = Write();
    return t ? t->SetData(id, data, size) : BO_E_NOTREADY;
  }
  ULONG GetInterfaceEntryCount() override {
    IAttributeContainer* t = Read();
    return t ? t->GetInterfaceEntryCount() : 0;
  }
  ULONG GetInterfaceCount(REFIID iid) override {
    IAttributeContainer* t = Read();
    return t ? t->GetInterfaceCount(iid) : 0;
  }
  HRESULT GetInterface(REFIID iid, ULONG index, void** out) override {
    if (IAttributeContainer* t = Read()) return t->GetInterface(iid, index, out);
    return NotReady(out);
  }
  HRESULT AddInterface(REFIID iid, IBoUnknown* object, bool query) override {
    IAttributeContainer* t = Write();
    return t ? t->AddInterface(iid, object, query) : BO_E_NOTREADY;
  }
  HRESULT SetLongLong(ULONG id, ULONGLONG value) override {
    IAttributeContainer* t = Write();
    return t ? t->SetLongLong(id, value) : BO_E_NOTREADY;
  }
  ULONGLONG GetLongLong(ULONG id) override {
    IAttributeContainer* t = Read();
    return t ? t->GetLongLong(id) : 0;
  }
  HRESULT SetLongLongArray(ULONG id, const ULONGLONG* values, ULONG count) override {
    IAttributeContainer* t = Write();
    return t ? t->SetLongLongArray(id, values, count) : BO_E_NOTREADY;
  }
  HRESULT GetLongLongArray(ULONG id, ULONGLONG** values, ULONG* count) override {
    if (IAttributeContainer* t = Read()) return t->GetLongLongArray(id, values, count);
    return NotReady(values, count);
  }
  HRESULT SetPtr(ULONG id, void* value) override {
    IAttributeContainer* t = Write();
    return t ? t->SetPtr(id, value) : BO_E_NOTREADY;
  }
  HRESULT GetPtr(ULONG id, void** value) override {
    if (IAttributeContainer* t = Read()) return t->GetPtr(id, value);
    return NotReady(value);
  }
  HRESULT SetPointerArray(ULONG id, void* const* values, ULONG count) override {
    IAttributeContainer* t = Write();
    return t ? t->SetPointerArray(id, values, count) : BO_E_NOTREADY;
  }
  HRESULT GetPointerArray(ULONG id, void*** values, ULONG* count) override {
    if (IAttributeContainer* t = Read()) return t->GetPointerArray(id, values, count);
    return NotReady(values, count);
  }
  HRESULT Clear() override {
    IAttributeContainer* t = Write();
    return t ? t->Clear() : BO_E_NOTREADY;
  }
  HRESULT RemoveInterface(REFIID iid, IBoUnknown* object) override {
    IAttributeContainer* t = Write();
    return t ? t->RemoveInterface(iid, object) : BO_E_NOTREADY;
  }
  ULONG CopyAttribute(ULONG id, IAttributeContainer* source) override {
    IAttributeContainer* t = Write();
    return t ? t->CopyAttribute(id, source) : 0;
  }

 private:
  IAttributeContainer* Read() { return static_cast<Self*>(this)->ReadTarget(); }
  IAttributeContainer* Write() { return static_cast<Self*>(this)->WriteTarget(); }
  template <class... Out>
  static HRESULT NotReady(Out*... outputs) {
    ((outputs ? void(*outputs = {}) : void()), ...);
    return BO_E_NOTREADY;
  }
};

// CAttributeForwardingTo<Derived, I, Others...>: the object base for the listed interfaces
// with every IAttributeContainer method passed on, unchanged, to a target container that the
// derived level sets before first use and keeps alive (the object's own store, or another
// object whose attributes these are). Alloc and Free are left to the derived level.
template <class Derived, class I, class... Others>
class CAttributeForwardingTo
    : public CForwardAttributes<CAttributeForwardingTo<Derived, I, Others...>, CObject<Derived, I, Others...>> {
  static_assert(std::is_base_of_v<IAttributeContainer, I>, "the main interface is an attribute container");

 public:
  IAttributeContainer* ReadTarget() const { return m_target; }
  IAttributeContainer* WriteTarget() const { return m_target; }

 protected:
  IAttributeContainer* m_target = nullptr;  // not owned here
};

template <class Derived, class I, class... Others>
class CAttributeForwarder : public CAttributeForwardingTo<Derived, I, Others...> {
 public:
  CAttributeForwarder() : m_store(new AttributeStore(nullptr, true)) { this->m_target = m_store.get(); }

  // The object's own store (not AddRef'd; it lives as long as the object).
  AttributeStore* Store() const { return m_store.get(); }

  void* Alloc(ULONG bytes) override { return SharedAlloc(bytes); }
  HRESULT Free(void* p) override { return SharedFree(p); }

 private:
  std::unique_ptr<AttributeStore> m_store;  // deleted with the object, never through Release
};
