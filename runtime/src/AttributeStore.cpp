/*
 * Keeps typed values under numeric ids, and beside them a list of interface pointers, in one
 * reference-counted store that is also an allocator. Records lie in m_values in the order they
 * were appended; m_index leads from an id to a chain of records, since one id may hold several
 * types. Setters of arrays, text and data copy the input first, then take m_lock, find or append
 * the record, free its old value and store the new one. Their getters copy out under the same lock
 * through Alloc, so callers free the result through Free.
 */
#include "runtime/AttributeStore.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "runtime/AllocatorBlock.h"
#include "runtime/AttributeValue.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedAllocator.h"

AttributeStore::AttributeStore(ISharedAllocator* allocator, bool createAllocator) {
  if (allocator) {
    allocator->AddRef();
    m_allocator = allocator;
  } else if (createAllocator) {
    // Stays null (the C heap) when the allocator cannot be had.
    GetSharedAllocator(&m_allocator);
  }
}

// No lock is taken here, as Release deletes the store only when the last reference is gone.
AttributeStore::~AttributeStore() {
  for (Record& record : m_values) FreeValue(record);
  ReleaseEntries(m_interfaces);
  if (m_allocator) m_allocator->Release();
}

// IBoUnknown --------------------------------------------------------------------------------

HRESULT AttributeStore::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualGUID(iid, IBoUnknown::kIid) || IsEqualGUID(iid, ISharedAllocator::kIid) ||
      IsEqualGUID(iid, IAttributeContainer::kIid)) {
    *out = static_cast<IAttributeContainer*>(this);
    AddRef();
    return BO_OK;
  }
  *out = nullptr;
  return BO_E_NOTFOUND;
}

ULONG AttributeStore::AddRef() {
  Guard guard(m_lock);
  return static_cast<ULONG>(++m_refCount);
}

ULONG AttributeStore::Release() {
  LONG count;
  {
    // The guard has to end before the delete below: m_lock is a member, and unlocking it after the
    // store is gone would touch freed memory. The local count is returned for the same reason.
    Guard guard(m_lock);
    count = --m_refCount;
  }
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

// ISharedAllocator --------------------------------------------------------------------------

void* AttributeStore::Alloc(ULONG bytes) {
  // Takes no lock, so the getters can call it while they hold m_lock; no method here changes
  // m_allocator after the constructor.
  if (m_allocator) return m_allocator->Alloc(bytes);
  return std::malloc(bytes);
}

HRESULT AttributeStore::Free(void* p) {
  if (!p) return BO_OK;
  if (m_allocator) return m_allocator->Free(p);
  std::free(p);
  return BO_OK;
}

void* AttributeStore::AllocLocked(size_t bytes) {
  // Alloc takes a ULONG, so a larger size would be cut short by the cast. An array of 536870912
  // elements of 8 bytes needs 4294967296 bytes, one more than UINT32_MAX, and would become a
  // request for 0.
  if (bytes > UINT32_MAX) return nullptr;
  return Alloc(static_cast<ULONG>(bytes));
}

// Records -----------------------------------------------------------------------------------

AttributeStore::Record* AttributeStore::FindFirst(ULONG id) {
  // The caller holds m_lock. The pointer leads into m_values, so it is good only until the next
  // Append or Clear.
  AttributeIndex::Chain* chain = m_index.Find(id);
  return chain ? &m_values[chain->first] : nullptr;
}

AttributeStore::Record* AttributeStore::FindTyped(ULONG id, ULONG type) {
  AttributeIndex::Chain* chain = m_index.Find(id);
  if (!chain) return nullptr;
  // Walks the id's records in the order they were added until one has the wanted type; kNoRecord
  // ends the chain.
  for (uint32_t i = chain->first; i != kNoRecord; i = m_values[i].next) {
    if (m_values[i].type == type) return &m_values[i];
  }
  return nullptr;
}

AttributeStore::Record* AttributeStore::Append(ULONG id, ULONG type) {
  // kNoRecord marks the end of a chain, so it must not become the index of a real record.
  if (m_values.size() >= kNoRecord) return nullptr;
  uint32_t index = static_cast<uint32_t>(m_values.size());
  try {
    Record record{};
    record.id = id;
    record.type = type;
    record.next = kNoRecord;
    m_values.push_back(record);
    bool added = false;
    // Insert either starts a chain with this index as first and last, or answers the chain the id
    // already has. If id 5 has record 3 and the new record is 7, record 3 gets next = 7 and the
    // chain's last becomes 7.
    AttributeIndex::Chain& chain = m_index.Insert(id, index, &added);
    if (!added) {
      m_values[chain.last].next = index;
      chain.last = index;
    }
  } catch (const std::bad_alloc&) {
    // When the index could not grow after the push, the new record is taken off again; otherwise
    // it would be counted but could not be found by its id.
    if (m_values.size() > index) m_values.pop_back();
    return nullptr;
  }
  return &m_values[index];
}

// Stored blocks come from malloc, and data values from new, so they are freed directly and not
// through m_allocator. A kStorePtr value and the elements of a pointer array are not owned and
// stay untouched. Clearing value and count leaves a record that can be freed again or filled anew.
void AttributeStore::FreeValue(Record& record) {
  switch (record.type) {
    case kStoreUlongArray:
      std::free(record.value.ulongs);
      break;
    case kStoreString:
      std::free(record.value.text);
      break;
    case kStoreData:
      delete record.value.data;
      break;
    case kStoreUlongLongArray:
      std::free(record.value.ulonglongs);
      break;
    case kStorePointerArray:
      std::free(record.value.ptrs);
      break;
    default:
      break;
  }
  record.value.ulonglong = 0;
  record.count = 0;
}

bool AttributeStore::CopyBlock(const void* values, ULONG count, size_t elementSize, HeapBlock* block) {
  block->reset();
  // Null or empty input succeeds with an empty block; false therefore means only that memory ran
  // out.
  if (!values || count == 0) return true;
  block->reset(std::malloc(count * elementSize));
  if (!*block) return false;
  std::memcpy(block->get(), values, count * elementSize);
  return true;
}

ULONG AttributeStore::GetAttributeCount() {
  Guard guard(m_lock);
  // Counts records, not ids: an id that holds a number and a text counts twice.
  return static_cast<ULONG>(m_values.size());
}

HRESULT AttributeStore::GetAttributeByIndex(ULONG index, ULONG* id, ULONG* type) {
  Guard guard(m_lock);
  // The index follows the order of appending. Setting an existing value again keeps its place, and
  // only Clear takes records out.
  if (!id || !type || index >= m_values.size()) return BO_E_INVALIDARG;
  *id = m_values[index].id;
  *type = m_values[index].type;
  return BO_OK;
}

const char* AttributeStore::GetAttributeName(ULONG id) { return DescribeAttribute(id); }

// Scalars -----------------------------------------------------------------------------------

// The id's first record, refused with BO_E_INVALIDARG when it holds another type; appended when absent.
template <class Assign>
HRESULT AttributeStore::SetScalar(ULONG id, ULONG type, Assign assign) {
  Guard guard(m_lock);
  Record* record = FindFirst(id);
  // Only the first record decides. After SetLong(5, 1) and SetString(5, ...) another SetLong(5, 2)
  // works, but if the text was set first, SetLong(5, 1) is refused.
  if (record && record->type != type) return BO_E_INVALIDARG;
  if (!record && !(record = Append(id, type))) return BO_E_OUTOFMEMORY;
  assign(*record);
  return BO_OK;
}

ULONG AttributeStore::GetLong(ULONG id) {
  Guard guard(m_lock);
  // Searches the whole chain by type. An absent id reads as 0, so the caller cannot tell it from a
  // stored 0.
  Record* record = FindTyped(id, kStoreUlong);
  return record ? record->value.ulong : 0;
}

HRESULT AttributeStore::SetLong(ULONG id, ULONG value) {
  return SetScalar(id, kStoreUlong, [value](Record& record) { record.value.ulong = value; });
}

bool AttributeStore::GetBool(ULONG id) {
  Guard guard(m_lock);
  Record* record = FindTyped(id, kStoreBool);
  return record ? record->value.boolean : false;
}

HRESULT AttributeStore::SetBool(ULONG id, bool value) {
  return SetScalar(id, kStoreBool, [value](Record& record) { record.value.boolean = value; });
}

ULONGLONG AttributeStore::GetLongLong(ULONG id) {
  Guard guard(m_lock);
  Record* record = FindFirst(id);
  // Looks at the first record only: a value of another type in front gives 0.
  return record && record->type == kStoreUlongLong ? record->value.ulonglong : 0;
}

HRESULT AttributeStore::SetLongLong(ULONG id, ULONGLONG value) {
  return SetScalar(id, kStoreUlongLong, [value](Record& record) { record.value.ulonglong = value; });
}

HRESULT AttributeStore::GetPtr(ULONG id, void** value) {
  if (!value) return BO_E_INVALIDARG;
  Guard guard(m_lock);
  Record* record = FindFirst(id);
  if (!record) {
    *value = nullptr;
    return BO_OK;
  }
  // A wrong type leaves the output as it was, while an absent id above clears it and succeeds.
  if (record->type != kStorePtr) return BO_E_INVALIDARG;
  *value = record->value.ptr;
  return BO_OK;
}

HRESULT AttributeStore::SetPtr(ULONG id, void* value) {
  return SetScalar(id, kStorePtr, [value](Record& record) { record.value.ptr = value; });
}

// Arrays ------------------------------------------------------------------------------------

// typedFind: the record of the id with this type (other types under the id stay beside it);
// otherwise the id's first record, refused with BO_E_INVALIDARG when it holds another type.
HRESULT AttributeStore::SetArray(ULONG id, ULONG type, const void* values, ULONG count, size_t elementSize,
                                 bool typedFind) {
  HeapBlock block;
  // The copy is made before the lock is taken, which keeps the lock short and leaves the old value
  // in place when memory runs out.
  if (!CopyBlock(values, count, elementSize, &block)) return BO_E_OUTOFMEMORY;
  Guard guard(m_lock);
  Record* record = typedFind ? FindTyped(id, type) : FindFirst(id);
  if (record && record->type != type) return BO_E_INVALIDARG;
  if (!record && !(record = Append(id, type))) return BO_E_OUTOFMEMORY;
  // The old block goes only now, when nothing further can fail.
  FreeValue(*record);
  // Null values with a count of 3 give no block, so the count is stored as 0 and the record stays
  // as an empty array.
  record->count = block ? count : 0;
  record->value.ptr = block.release();
  return BO_OK;
}

// Hands out a copy of the record's block; the outputs are cleared already.
HRESULT AttributeStore::GetArray(Record* record, void** values, ULONG* count, size_t elementSize) {
  // An empty array is a success with null and 0, the same answer as for an absent id.
  if (record->count == 0 || !record->value.ptr) return BO_OK;
  void* copy = AllocLocked(record->count * elementSize);
  if (!copy) return BO_E_OUTOFMEMORY;
  std::memcpy(copy, record->value.ptr, record->count * elementSize);
  *values = copy;
  *count = record->count;
  return BO_OK;
}

HRESULT AttributeStore::GetLongArray(ULONG id, ULONG** values, ULONG* count) {
  if (!values || !count) return BO_E_INVALIDARG;
  *values = nullptr;
  *count = 0;
  Guard guard(m_lock);
  Record* record = FindTyped(id, kStoreUlongArray);
  if (!record) return BO_OK;
  return GetArray(record, reinterpret_cast<void**>(values), count, sizeof(ULONG));
}

HRESULT AttributeStore::SetLongArray(ULONG id, const ULONG* values, ULONG count) {
  // With the typed search, an array set under id 7 after SetLong(7, 1) becomes a second record;
  // SetLongLongArray would refuse that id.
  return SetArray(id, kStoreUlongArray, values, count, sizeof(ULONG), true);
}

// The id's first record: absent gives 0 with the outputs cleared, another type 4.
HRESULT AttributeStore::GetFirstTypedArray(ULONG id, ULONG type, void** values, ULONG* count, size_t elementSize) {
  Guard guard(m_lock);
  Record* record = FindFirst(id);
  if (!record) {
    if (values) *values = nullptr;
    if (count) *count = 0;
    return BO_OK;
  }
  // Null outputs are refused only when a record exists. On a refusal the outputs are not written.
  if (record->type != type || !values || !count) return BO_E_INVALIDARG;
  *values = nullptr;
  *count = 0;
  return GetArray(record, values, count, elementSize);
}

HRESULT AttributeStore::GetLongLongArray(ULONG id, ULONGLONG** values, ULONG* count) {
  return GetFirstTypedArray(id, kStoreUlongLongArray, reinterpret_cast<void**>(values), count, sizeof(ULONGLONG));
}

HRESULT AttributeStore::SetLongLongArray(ULONG id, const ULONGLONG* values, ULONG count) {
  return SetArray(id, kStoreUlongLongArray, values, count, sizeof(ULONGLONG), false);
}

HRESULT AttributeStore::GetPointerArray(ULONG id, void*** values, ULONG* count) {
  return GetFirstTypedArray(id, kStorePointerArray, reinterpret_cast<void**>(values), count, sizeof(void*));
}

HRESULT AttributeStore::SetPointerArray(ULONG id, void* const* values, ULONG count) {
  return SetArray(id, kStorePointerArray, values, count, sizeof(void*), false);
}

// Text and data -----------------------------------------------------------------------------

HRESULT AttributeStore::GetString(ULONG id, char16_t** text) {
  if (!text) return BO_E_INVALIDARG;
  *text = nullptr;
  Guard guard(m_lock);
  Record* record = FindTyped(id, kStoreString);
  // Unlike the array getters, a missing text is an error, which keeps it apart from a stored empty
  // text.
  if (!record) return BO_E_INVALIDARG;
  // The terminator is copied too: a text of 3 units takes (3 + 1) * 2 = 8 bytes.
  size_t bytes = (std::char_traits<char16_t>::length(record->value.text) + 1) * sizeof(char16_t);
  auto* copy = static_cast<char16_t*>(AllocLocked(bytes));
  if (!copy) return BO_E_OUTOFMEMORY;
  std::memcpy(copy, record->value.text, bytes);
  *text = copy;
  return BO_OK;
}

HRESULT AttributeStore::SetString(ULONG id, const char16_t* text) {
  if (!text) return BO_E_INVALIDARG;
  HeapBlock copy;
  ULONG units = static_cast<ULONG>(std::char_traits<char16_t>::length(text) + 1);
  if (!CopyBlock(text, units, sizeof(char16_t), &copy)) return BO_E_OUTOFMEMORY;
  Guard guard(m_lock);
  // Found by type, so a text can join an id that already holds another type, and setting it again
  // replaces just the text.
  Record* record = FindTyped(id, kStoreString);
  if (!record && !(record = Append(id, kStoreString))) return BO_E_OUTOFMEMORY;
  FreeValue(*record);
  record->value.text = static_cast<char16_t*>(copy.release());
  return BO_OK;
}

HRESULT AttributeStore::GetData(ULONG id, BYTE** data, ULONG* size) {
  if (data) *data = nullptr;
  if (!size) return BO_E_INVALIDARG;
  *size = 0;
  Guard guard(m_lock);
  Record* record = FindFirst(id);
  if (!record || record->type != kStoreData) return BO_E_INVALIDARG;
  ULONG length = record->value.data->Size();
  // A null data pointer asks for the size alone. A stored empty value succeeds with null and 0,
  // while a missing one is refused above. If the copy cannot be allocated, size stays 0.
  if (data && length != 0) {
    auto* copy = static_cast<BYTE*>(AllocLocked(length));
    if (!copy) return BO_E_OUTOFMEMORY;
    std::memcpy(copy, record->value.data->Data(), length);
    *data = copy;
  }
  *size = length;
  return BO_OK;
}

HRESULT AttributeStore::SetData(ULONG id, const BYTE* data, ULONG size) {
  // Null with size 0 is allowed and stores an empty value.
  if (!data && size != 0) return BO_E_INVALIDARG;
  std::unique_ptr<AttributeValue> value(new (std::nothrow) AttributeValue(size));
  if (!value || !value->Valid()) return BO_E_OUTOFMEMORY;
  if (size != 0) std::memcpy(value->Data(), data, size);
  Guard guard(m_lock);
  Record* record = FindFirst(id);
  if (record && record->type != kStoreData) return BO_E_INVALIDARG;
  if (!record && !(record = Append(id, kStoreData))) return BO_E_OUTOFMEMORY;
  // For a record just appended this frees nothing, as its value is still zero.
  FreeValue(*record);
  record->value.data = value.release();
  return BO_OK;
}

// Interface list ----------------------------------------------------------------------------

void AttributeStore::ReleaseEntries(std::vector<InterfaceEntry>& entries) {
  for (InterfaceEntry& entry : entries) {
    // Only entries added with query own a reference; the others hold a borrowed pointer that must
    // not be released here.
    if (entry.query && entry.object) entry.object->Release();
  }
  entries.clear();
}

ULONG AttributeStore::GetInterfaceEntryCount() {
  Guard guard(m_lock);
  return static_cast<ULONG>(m_interfaces.size());
}

ULONG AttributeStore::GetInterfaceCount(REFIID iid) {
  Guard guard(m_lock);
  ULONG count = 0;
  for (const InterfaceEntry& entry : m_interfaces) {
    if (IsEqualGUID(*entry.iid, iid)) ++count;
  }
  return count;
}

HRESULT AttributeStore::GetInterface(REFIID iid, ULONG index, void** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  Guard guard(m_lock);
  for (const InterfaceEntry& entry : m_interfaces) {
    if (!IsEqualGUID(*entry.iid, iid)) continue;
    // index counts matching entries only. With entries of the ids A, B, A, asking for A at index 1
    // passes over B and answers the third entry.
    if (index-- == 0) {
      // The reference is added under the lock, so that a removal on another thread cannot drop the
      // entry's own reference first.
      entry.object->AddRef();
      *out = entry.object;
      return BO_OK;
    }
  }
  return BO_E_NOTFOUND;
}

// With query the list holds the pointer the object answers for iid, and owns that reference.
// Without it the object is stored as given and uncounted, so it has to outlive its entry.
HRESULT AttributeStore::AddInterface(REFIID iid, IBoUnknown* object, bool query) {
  if (!object) return BO_E_INVALIDARG;
  IBoUnknown* held = object;
  if (query) {
    void* answered = nullptr;
    HRESULT hr = object->QueryInterface(iid, &answered);
    if (hr != BO_OK) {
      // A failing query may still have filled the output; that reference is given back.
      if (answered) static_cast<IBoUnknown*>(answered)->Release();
      return hr;
    }
    if (!answered) return E_NOINTERFACE;
    held = static_cast<IBoUnknown*>(answered);
  }
  {
    Guard guard(m_lock);
    try {
      // The entry keeps the address of iid, not a copy of it, so the GUID has to live as long as
      // the entry.
      m_interfaces.push_back(InterfaceEntry{&iid, held, query, 0});
      return BO_OK;
    } catch (const std::bad_alloc&) {
    }
  }
  // The entry was not stored, so the reference from the query has no owner left.
  if (query) held->Release();
  return BO_E_OUTOFMEMORY;
}

// A null object removes every entry of iid; otherwise only the first entry that holds the object's
// pointer for iid goes, so an object added twice needs two calls.
HRESULT AttributeStore::RemoveInterface(REFIID iid, IBoUnknown* object) {
  IBoUnknown* match = nullptr;  // the object's own pointer for iid, one reference
  if (object) {
    void* answered = nullptr;
    HRESULT hr = object->QueryInterface(iid, &answered);
    if (hr != BO_OK || !answered) {
      if (answered) static_cast<IBoUnknown*>(answered)->Release();
      return BO_E_NOTFOUND;
    }
    match = static_cast<IBoUnknown*>(answered);
  }
  // Entries are moved here under the lock and released after it, because a Release may destroy the
  // object and run code outside the store.
  std::vector<InterfaceEntry> removed;
  {
    Guard guard(m_lock);
    for (auto it = m_interfaces.begin(); it != m_interfaces.end();) {
      if (IsEqualGUID(*it->iid, iid) && (!match || it->object == match)) {
        removed.push_back(*it);
        it = m_interfaces.erase(it);
        if (match) break;
      } else {
        ++it;
      }
    }
  }
  if (match) match->Release();
  bool any = !removed.empty();
  ReleaseEntries(removed);
  return any ? BO_OK : BO_E_NOTFOUND;
}

// Whole store -------------------------------------------------------------------------------

HRESULT AttributeStore::Clear() {
  // The contents are swapped out under the lock, so other threads see an empty store at once, and
  // the freeing and releasing run without it.
  std::vector<Record> values;
  std::vector<InterfaceEntry> entries;
  {
    Guard guard(m_lock);
    values.swap(m_values);
    entries.swap(m_interfaces);
    m_index.Clear();
  }
  for (Record& record : values) FreeValue(record);
  ReleaseEntries(entries);
  return BO_OK;
}

// Picks getter and setter by the type that the id itself encodes. The answer is the size taken
// from the source: 1 for a bool, 4 for a long, the bytes of data or text, and 0 for arrays even
// when they were copied. The setters' results do not affect it. The source is read before the
// setter takes this store's lock, so this function never holds both locks together.
ULONG AttributeStore::CopyAttribute(ULONG id, IAttributeContainer* source) {
  if (!source) return 0;
  switch (AttributeValueType(id)) {
    case kAttrBool:
      SetBool(id, source->GetBool(id));
      return 1;
    case kAttrData: {
      // The block is tied to the source, because the copy came from the source's allocator.
      AllocatorBlock<BYTE> data(source);
      ULONG size = 0;
      source->GetData(id, data.Put(), &size);
      // Without a block nothing is set, so a value this store already has under the id remains.
      if (!data) return 0;
      if (size != 0) SetData(id, data.Get(), size);
      return size;
    }
    case kAttrUlong:
      SetLong(id, source->GetLong(id));
      return 4;
    case kAttrUlongArray: {
      AllocatorBlock<ULONG> values(source);
      ULONG count = 0;
      // A success with no values still sets the array, which empties the one held here.
      if (source->GetLongArray(id, values.Put(), &count) == BO_OK) SetLongArray(id, values.Get(), count);
      return 0;
    }
    case kAttrString: {
      AllocatorBlock<char16_t> text(source);
      source->GetString(id, text.Put());
      if (!text) return 0;
      ULONG length = static_cast<ULONG>(std::char_traits<char16_t>::length(text.Get()));
      SetString(id, text.Get());
      // Bytes without the terminator: a text of 5 units answers 10.
      return length * 2;
    }
    default:
      return 0;
  }
}
