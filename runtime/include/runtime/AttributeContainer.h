/*
 * Declares pure virtual methods only, so declaration order fixes the vtable slots, and moving or
 * inserting one breaks callers built against the old order. The container derives from the
 * allocator because its array, text and data getters hand out blocks that the caller returns
 * through Free of the same object, as AllocatorBlock does.
 */
#pragma once
// ISharedAllocator and IAttributeContainer: the typed attribute interface that projects,
// tracks, streams, encoders, progress objects and layout-tree nodes answer, in the method
// order the recording engine's objects share.
#include "runtime/BoUnknown.h"

struct ISharedAllocator : IBoUnknown {
  using Base = IBoUnknown;
  static constexpr GUID kIid = {0x6A822AF0, 0x8037, 0x4186, {0x9F, 0x24, 0xD3, 0x8A, 0x85, 0x98, 0xEF, 0xD8}};
  virtual void* Alloc(ULONG bytes) = 0;
  virtual HRESULT Free(void* p) = 0;  // null is ignored
};

struct IAttributeContainer : ISharedAllocator {
  using Base = ISharedAllocator;
  static constexpr GUID kIid = {0xCAD6A73A, 0xE62F, 0x41AE, {0xAD, 0x81, 0x59, 0x69, 0xF8, 0x20, 0xBA, 0xE8}};
  virtual ULONG GetAttributeCount() = 0;
  // type receives an AttrStoreType code, not the id's own type field: 0x200000D carries 2 in bits
  // 27-24, yet a stored ULONG reports 1.
  virtual HRESULT GetAttributeByIndex(ULONG index, ULONG* id, ULONG* type) = 0;
  virtual const char* GetAttributeName(ULONG id) = 0;
  // No result code here: a forwarder without a target answers 0, which looks the same as a stored
  // zero.
  virtual ULONG GetLong(ULONG id) = 0;
  virtual HRESULT SetLong(ULONG id, ULONG value) = 0;
  virtual bool GetBool(ULONG id) = 0;
  virtual HRESULT SetBool(ULONG id, bool value) = 0;
  virtual HRESULT GetLongArray(ULONG id, ULONG** values, ULONG* count) = 0;
  virtual HRESULT SetLongArray(ULONG id, const ULONG* values, ULONG count) = 0;
  virtual HRESULT GetString(ULONG id, char16_t** text) = 0;
  virtual HRESULT SetString(ULONG id, const char16_t* text) = 0;
  virtual HRESULT GetData(ULONG id, BYTE** data, ULONG* size) = 0;
  virtual HRESULT SetData(ULONG id, const BYTE* data, ULONG size) = 0;
  virtual ULONG GetInterfaceEntryCount() = 0;
  virtual ULONG GetInterfaceCount(REFIID iid) = 0;
  virtual HRESULT GetInterface(REFIID iid, ULONG index, void** out) = 0;
  virtual HRESULT AddInterface(REFIID iid, IBoUnknown* object, bool query) = 0;
  // From here on each setter precedes its getter, unlike the pairs above; keep that order.
  virtual HRESULT SetLongLong(ULONG id, ULONGLONG value) = 0;
  virtual ULONGLONG GetLongLong(ULONG id) = 0;
  virtual HRESULT SetLongLongArray(ULONG id, const ULONGLONG* values, ULONG count) = 0;
  virtual HRESULT GetLongLongArray(ULONG id, ULONGLONG** values, ULONG* count) = 0;
  virtual HRESULT SetPtr(ULONG id, void* value) = 0;
  virtual HRESULT GetPtr(ULONG id, void** value) = 0;
  virtual HRESULT SetPointerArray(ULONG id, void* const* values, ULONG count) = 0;
  virtual HRESULT GetPointerArray(ULONG id, void*** values, ULONG* count) = 0;
  virtual HRESULT Clear() = 0;
  virtual HRESULT RemoveInterface(REFIID iid, IBoUnknown* object) = 0;
  // Answers a ULONG, so a forwarder without a target returns 0 here instead of BO_E_NOTREADY.
  virtual ULONG CopyAttribute(ULONG id, IAttributeContainer* source) = 0;
};
