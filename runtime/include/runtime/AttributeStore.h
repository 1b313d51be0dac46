#pragma once
// AttributeStore: the one implementation of IAttributeContainer. A lock-protected set of typed
// values keyed by attribute id, in the order of first setting, plus a list of interface
// pointers keyed by IID, in the order of adding.
//
// Finding a value: "typed" finds the first record of the id with the asked type code, passing
// over records of the id with another type; "first typed" takes the first record of the id
// and answers BO_E_INVALIDARG when its type differs. An index beside the record list keeps both as fast on
// a large store as on a small one.
//
// Memory: values are copied into the C heap and freed when replaced or cleared. Getters hand
// out copies from Alloc: through the store's allocator when it has one, else the C heap; Free
// goes the same way. Both end in the one C heap (see SharedAllocator.h), so a copy may also be
// freed through SharedFree or any other object's Free.
//
// A bare store that belongs to no object (a query handed to callback sinks) is made with
// MakeObject<AttributeStore>; it uses the C heap unless made with (nullptr, true).
//
// Threads: any. One recursive lock guards the records, the entries and the reference count;
// every method takes it. Calls out of the store (QueryInterface and Release of held objects,
// the source container in CopyAttribute) are made without it.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Sync.h"
#include "runtime/AttributeContainer.h"
#include "runtime/AttributeIndex.h"
#include "runtime/AttributeIds.h"

class AttributeValue;

class AttributeStore : public IAttributeContainer {
 public:
  // A given allocator is AddRef'd. Without one, createAllocator set takes the process-wide
  // shared allocator; when that cannot be had, or createAllocator is clear, the C heap serves.
  // The count starts at 0: a bare store is AddRef'd by its creator and ends with its last
  // Release; an owning object deletes its store instead.
  explicit AttributeStore(ISharedAllocator* allocator = nullptr, bool createAllocator = false);
  virtual ~AttributeStore();
  AttributeStore(const AttributeStore&) = delete;
  AttributeStore& operator=(const AttributeStore&) = delete;

  // The description text of an id: the table's text for a listed id (the first one where an id
  // is listed twice), else "0x%08X" and its value type, built in a buffer of the calling thread
  // that stays valid until that thread's next description of an unlisted id. Never freed.
  static const char* DescribeAttribute(ULONG id);

  // IBoUnknown, ISharedAllocator and IAttributeContainer answer the store itself; other ids 3.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  void* Alloc(ULONG bytes) override;
  HRESULT Free(void* p) override;

  ULONG GetAttributeCount() override;
  HRESULT GetAttributeByIndex(ULONG index, ULONG* id, ULONG* type) override;
  const char* GetAttributeName(ULONG id) override;
  ULONG GetLong(ULONG id) override;
  HRESULT SetLong(ULONG id, ULONG value) override;
  bool GetBool(ULONG id) override;
  HRESULT SetBool(ULONG id, bool value) override;
  HRESULT GetLongArray(ULONG id, ULONG** values, ULONG* count) override;
  // Replaces the id's ULONG array; beside a value of another type it adds one of its own.
  HRESULT SetLongArray(ULONG id, const ULONG* values, ULONG count) override;
  HRESULT GetString(ULONG id, char16_t** text) override;
  HRESULT SetString(ULONG id, const char16_t* text) override;
  HRESULT GetData(ULONG id, BYTE** data, ULONG* size) override;
  // 4 when the id holds another type, or for a null data pointer with a non-zero size.
  HRESULT SetData(ULONG id, const BYTE* data, ULONG size) override;
  ULONG GetInterfaceEntryCount() override;
  ULONG GetInterfaceCount(REFIID iid) override;
  HRESULT GetInterface(REFIID iid, ULONG index, void** out) override;
  HRESULT AddInterface(REFIID iid, IBoUnknown* object, bool query) override;
  HRESULT SetLongLong(ULONG id, ULONGLONG value) override;
  ULONGLONG GetLongLong(ULONG id) override;
  HRESULT SetLongLongArray(ULONG id, const ULONGLONG* values, ULONG count) override;
  // An absent id answers 0 with the outputs cleared.
  HRESULT GetLongLongArray(ULONG id, ULONGLONG** values, ULONG* count) override;
  HRESULT SetPtr(ULONG id, void* value) override;
  HRESULT GetPtr(ULONG id, void** value) override;
  HRESULT SetPointerArray(ULONG id, void* const* values, ULONG count) override;
  HRESULT GetPointerArray(ULONG id, void*** values, ULONG* count) override;
  HRESULT Clear() override;
  HRESULT RemoveInterface(REFIID iid, IBoUnknown* object) override;
  // Reads the value from source first, then sets it here (no lock of this store is held
  // while source runs). The result depends on the id's value type: 1 BOOL, the byte size for
  // DATA, 4 ULONG, 0 ULONG array, twice the length for STRING, else 0.
  ULONG CopyAttribute(ULONG id, IAttributeContainer* source) override;

  bool HasAllocator() const { return m_allocator != nullptr; }

 private:
  using Lock = plat::CriticalSection;
  using Guard = std::lock_guard<Lock>;
  static constexpr uint32_t kNoRecord = AttributeIndex::kNone;

  struct Record {
    ULONG id;
    ULONG type;  // AttrStoreType
    union {
      ULONG ulong;
      bool boolean;
      void* ptr;
      ULONGLONG ulonglong;
      ULONG* ulongs;
      char16_t* text;
      AttributeValue* data;
      ULONGLONG* ulonglongs;
      void** ptrs;
    } value;
    ULONG count;  // elements of an array, 0 otherwise
    uint32_t next;  // the next record of the same id, or kNoRecord
  };
  struct InterfaceEntry {
    const IID* iid;  // the caller's IID, of static storage; not copied
    IBoUnknown* object;
    bool query;  // the entry owns one reference to object
    ULONG status;
  };

  Record* FindTyped(ULONG id, ULONG type);
  Record* FindFirst(ULONG id);
  // Appends a record (value unset). Null when memory runs out.
  Record* Append(ULONG id, ULONG type);
  static void FreeValue(Record& record);
  struct HeapFree {
    void operator()(void* p) const { std::free(p); }
  };
  using HeapBlock = std::unique_ptr<void, HeapFree>;
  // Copies count elements of elementSize into a new heap block (empty for none). False when
  // memory runs out.
  static bool CopyBlock(const void* values, ULONG count, size_t elementSize, HeapBlock* block);
  template <class Assign>
  HRESULT SetScalar(ULONG id, ULONG type, Assign assign);
  HRESULT GetFirstTypedArray(ULONG id, ULONG type, void** values, ULONG* count, size_t elementSize);
  HRESULT SetArray(ULONG id, ULONG type, const void* values, ULONG count, size_t elementSize, bool typedFind);
  HRESULT GetArray(Record* record, void** values, ULONG* count, size_t elementSize);
  void* AllocLocked(size_t bytes);
  static void ReleaseEntries(std::vector<InterfaceEntry>& entries);

  Lock m_lock;
  LONG m_refCount = 0;
  ISharedAllocator* m_allocator = nullptr;  // owned reference, or null for the C heap
  std::vector<Record> m_values;
  AttributeIndex m_index;
  std::vector<InterfaceEntry> m_interfaces;
};
