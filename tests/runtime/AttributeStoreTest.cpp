/*
 * Exercises the attribute store itself: typed values set and read by id, the list of held
 * interface objects, copying between stores, and use from several threads. Many tests share a
 * fixture with one fresh store per test; the table-driven ones clear it between cases and use Fill
 * to put a value of a chosen kind under kId. String, data and array getters hand out blocks that
 * the caller gives back through Free. CountedThing exposes its reference count, which shows when
 * the store takes or drops a reference.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AttributeTestObjects.h"
#include "runtime/AttributeStore.h"
#include "runtime/AttributeValue.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "runtime/ResultCodes.h"

namespace {

using attrtest::CountedThing;
using attrtest::IAttrTestOther;
using attrtest::IAttrTestThing;

constexpr ULONG kId = 0x2000010;  // any id: the store does not read the value-type field

// A bare store with one reference, released at the end of the test.
class AttributeStoreTest : public testing::Test {
 protected:
  // MakeObject leaves the new store with one reference, owned by m_store. EXPECT is used because
  // GoogleTest's ASSERT macros do not work in a constructor.
  AttributeStoreTest() { EXPECT_EQ(MakeObject<AttributeStore>(m_store.Put()), BO_OK); }
  IAttributeContainer* Store() { return m_store.Get(); }

  // Returns the store's own type code of a record, which is separate from the type field in the
  // id. Records are indexed in the order they were first added; if the lookup fails, the result is
  // 0, which none of the nine stored types uses.
  ULONG TypeAt(ULONG index) {
    ULONG id = 0;
    ULONG type = 0;
    EXPECT_EQ(Store()->GetAttributeByIndex(index, &id, &type), BO_OK);
    return type;
  }

  InterfacePtr<AttributeStore> m_store;
};

// What a store holds before a call: nothing, or one value under kId set through one setter.
enum class Held { Nothing, Ulong, Bool, UlongArray, String, Data, UlongLong, UlongLongArray, Ptr, PointerArray };

// Besides being input, this array lends its address as a non-null start value for outputs that a
// getter has to clear.
ULONG g_ulongs[] = {7, 8, 9};
ULONGLONG g_ulonglongs[] = {1ull << 40, 2};
// The first pointer uses the high bits of a 64-bit address and is never dereferenced; the null in
// the middle must survive as an ordinary element. The braces reject the constant at compile time
// where uintptr_t is narrower.
void* g_ptrs[] = {reinterpret_cast<void*>(uintptr_t{0x123456789ABCDEF0}), nullptr, g_ulongs};
const BYTE g_bytes[] = {1, 2, 3, 4, 5};

// Puts one value under kId through the setter that fits held. Callers clear the store first, so
// the count is then 1, or 0 for Nothing. A failed ASSERT in here leaves only this function, and
// the calling test goes on.
void Fill(IAttributeContainer* store, Held held) {
  switch (held) {
    case Held::Nothing:
      break;
    case Held::Ulong:
      ASSERT_EQ(store->SetLong(kId, 41), BO_OK);
      break;
    case Held::Bool:
      ASSERT_EQ(store->SetBool(kId, true), BO_OK);
      break;
    case Held::UlongArray:
      ASSERT_EQ(store->SetLongArray(kId, g_ulongs, 3), BO_OK);
      break;
    case Held::String:
      ASSERT_EQ(store->SetString(kId, u"held"), BO_OK);
      break;
    case Held::Data:
      ASSERT_EQ(store->SetData(kId, g_bytes, sizeof g_bytes), BO_OK);
      break;
    case Held::UlongLong:
      ASSERT_EQ(store->SetLongLong(kId, 1ull << 33), BO_OK);
      break;
    case Held::UlongLongArray:
      ASSERT_EQ(store->SetLongLongArray(kId, g_ulonglongs, 2), BO_OK);
      break;
    case Held::Ptr:
      ASSERT_EQ(store->SetPtr(kId, g_ptrs[0]), BO_OK);
      break;
    case Held::PointerArray:
      ASSERT_EQ(store->SetPointerArray(kId, g_ptrs, 3), BO_OK);
      break;
  }
}

// Setters against an id that holds a value of another type: refused with BO_E_INVALIDARG and nothing
// changes, or (ULONG array, STRING) a record of the setter's own type beside the first.
struct SetterCase {
  const char* name;
  Held held;
  std::function<HRESULT(IAttributeContainer*)> set;
  HRESULT result;
  // Records in the store after the call: 1 when the setter was refused, 2 when it added its own
  // record beside the first.
  ULONG countAfter;
};

TEST_F(AttributeStoreTest, SettersMeetingAnotherType) {
  const SetterCase cases[] = {
      {"SetLong on bool", Held::Bool, [](IAttributeContainer* s) { return s->SetLong(kId, 1); }, BO_E_INVALIDARG, 1},
      {"SetBool on ULONG", Held::Ulong, [](IAttributeContainer* s) { return s->SetBool(kId, true); }, BO_E_INVALIDARG, 1},
      {"SetLongArray on ULONG", Held::Ulong, [](IAttributeContainer* s) { return s->SetLongArray(kId, g_ulongs, 2); }, BO_OK, 2},
      {"SetString on ULONG", Held::Ulong, [](IAttributeContainer* s) { return s->SetString(kId, u"x"); }, BO_OK, 2},
      {"SetData on ULONG", Held::Ulong, [](IAttributeContainer* s) { return s->SetData(kId, g_bytes, 2); }, BO_E_INVALIDARG, 1},
      {"SetLongLong on ULONG", Held::Ulong, [](IAttributeContainer* s) { return s->SetLongLong(kId, 1); }, BO_E_INVALIDARG, 1},
      {"SetLongLongArray on ULONG", Held::Ulong,
       [](IAttributeContainer* s) { return s->SetLongLongArray(kId, g_ulonglongs, 2); }, BO_E_INVALIDARG, 1},
      {"SetPtr on ULONG", Held::Ulong, [](IAttributeContainer* s) { return s->SetPtr(kId, g_ptrs[0]); }, BO_E_INVALIDARG, 1},
      {"SetPointerArray on ULONG", Held::Ulong, [](IAttributeContainer* s) { return s->SetPointerArray(kId, g_ptrs, 3); }, BO_E_INVALIDARG, 1},
      {"SetLong on string", Held::String, [](IAttributeContainer* s) { return s->SetLong(kId, 1); }, BO_E_INVALIDARG, 1},
      {"SetData on string", Held::String, [](IAttributeContainer* s) { return s->SetData(kId, g_bytes, 1); }, BO_E_INVALIDARG, 1},
      {"SetPtr on pointer array", Held::PointerArray, [](IAttributeContainer* s) { return s->SetPtr(kId, nullptr); }, BO_E_INVALIDARG, 1},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    Store()->Clear();
    Fill(Store(), c.held);
    EXPECT_EQ(c.set(Store()), c.result);
    EXPECT_EQ(Store()->GetAttributeCount(), c.countAfter);
  }
  // The first value is untouched by a refused or added set.
  Store()->Clear();
  Fill(Store(), Held::Bool);
  Store()->SetLong(kId, 5);
  EXPECT_TRUE(Store()->GetBool(kId));
}

// Getters against an absent id and an id that holds another type: result and outputs.
struct GetterCase {
  const char* name;
  std::function<HRESULT(IAttributeContainer*)> get;  // checks its outputs itself
  // Expected result when nothing is stored under kId; the next field is the result when another
  // type is there. The two differ for the 64-bit array, pointer and pointer array getters, which
  // treat absence as success.
  HRESULT absent;
  HRESULT otherType;
};

TEST_F(AttributeStoreTest, GettersOfAbsentAndOtherTypedIds) {
  // GetLong, GetBool and GetLongLong return the value and no result code, so their lambdas turn
  // the default value into BO_OK and anything else into 99, which no row expects.
  const GetterCase cases[] = {
      {"GetLong", [](IAttributeContainer* s) { return s->GetLong(kId) == 0 ? BO_OK : 99u; }, BO_OK, BO_OK},
      {"GetBool", [](IAttributeContainer* s) { return s->GetBool(kId) ? 99u : BO_OK; }, BO_OK, BO_OK},
      {"GetLongLong", [](IAttributeContainer* s) { return s->GetLongLong(kId) == 0 ? BO_OK : 99u; }, BO_OK, BO_OK},
      {"GetLongArray",
       [](IAttributeContainer* s) {
         ULONG* v = g_ulongs;
         ULONG n = 5;
         HRESULT hr = s->GetLongArray(kId, &v, &n);
         EXPECT_EQ(v, nullptr);
         EXPECT_EQ(n, 0u);
         return hr;
       },
       BO_OK, BO_OK},
      {"GetString",
       [](IAttributeContainer* s) {
         char16_t* t = reinterpret_cast<char16_t*>(g_ulongs);
         HRESULT hr = s->GetString(kId, &t);
         EXPECT_EQ(t, nullptr);
         return hr;
       },
       BO_E_INVALIDARG, BO_E_INVALIDARG},
      {"GetData",
       [](IAttributeContainer* s) {
         BYTE* d = reinterpret_cast<BYTE*>(g_ulongs);
         ULONG n = 5;
         HRESULT hr = s->GetData(kId, &d, &n);
         EXPECT_EQ(d, nullptr);
         EXPECT_EQ(n, 0u);
         return hr;
       },
       BO_E_INVALIDARG, BO_E_INVALIDARG},
      {"GetLongLongArray",
       [](IAttributeContainer* s) {
         ULONGLONG* v = nullptr;
         ULONG n = 0;
         HRESULT hr = s->GetLongLongArray(kId, &v, &n);
         EXPECT_EQ(v, nullptr);
         return hr;
       },
       BO_OK, BO_E_INVALIDARG},
      {"GetPtr",
       [](IAttributeContainer* s) {
         void* p = g_ulongs;
         HRESULT hr = s->GetPtr(kId, &p);
         // The pointer is checked only after success. With another type under the id its content
         // is left open, so callers must test the result first.
         if (hr == BO_OK) {
           EXPECT_EQ(p, nullptr);
         }
         return hr;
       },
       BO_OK, BO_E_INVALIDARG},
      {"GetPointerArray",
       [](IAttributeContainer* s) {
         void** v = nullptr;
         ULONG n = 7;
         HRESULT hr = s->GetPointerArray(kId, &v, &n);
         EXPECT_EQ(v, nullptr);
         if (hr == BO_OK) {
           EXPECT_EQ(n, 0u);
         }
         return hr;
       },
       BO_OK, BO_E_INVALIDARG},
  };
  for (const GetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    Store()->Clear();
    EXPECT_EQ(c.get(Store()), c.absent) << "absent";
    // A value of another type under the id: a ULONG, except for GetLong which meets a bool.
    Fill(Store(), std::string(c.name) == "GetLong" ? Held::Bool : Held::Ulong);
    EXPECT_EQ(c.get(Store()), c.otherType) << "other type";
  }
}

TEST_F(AttributeStoreTest, NullOutPointersAreRefused) {
  for (Held held : {Held::Nothing, Held::UlongArray, Held::UlongLongArray, Held::PointerArray, Held::Data}) {
    Store()->Clear();
    Fill(Store(), held);
    ULONG n = 0;
    EXPECT_EQ(Store()->GetLongArray(kId, nullptr, &n), BO_E_INVALIDARG);
    EXPECT_EQ(Store()->GetString(kId, nullptr), BO_E_INVALIDARG);
    EXPECT_EQ(Store()->GetData(kId, nullptr, nullptr), BO_E_INVALIDARG);
    EXPECT_EQ(Store()->GetPtr(kId, nullptr), BO_E_INVALIDARG);
  }
  // The 64-bit and pointer arrays check their outputs once they find their value.
  EXPECT_EQ(Store()->GetPointerArray(kId, nullptr, nullptr), BO_E_INVALIDARG);
  Store()->Clear();
  Fill(Store(), Held::UlongLongArray);
  EXPECT_EQ(Store()->GetLongLongArray(kId, nullptr, nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(Store()->SetString(kId, nullptr), BO_E_INVALIDARG);
  EXPECT_EQ(Store()->SetData(0x1000001, nullptr, 4), BO_E_INVALIDARG);
  ULONG id = 0;
  // The store holds one record at this point, so index 0 exists and fails for its null id output,
  // while index 1 is one past the end.
  EXPECT_EQ(Store()->GetAttributeByIndex(0, nullptr, &id), BO_E_INVALIDARG);
  EXPECT_EQ(Store()->GetAttributeByIndex(1, &id, &id), BO_E_INVALIDARG);
}

TEST_F(AttributeStoreTest, EveryTypeReadsBackItsCopy) {
  IAttributeContainer* s = Store();
  // Ids 1 to 9 are set in the order of the store's type codes, so the record at index i must
  // report type i + 1. The value 0xFFFFFFFF covers all 32 bits.
  ASSERT_EQ(s->SetLong(1, 0xFFFFFFFF), BO_OK);
  ASSERT_EQ(s->SetBool(2, true), BO_OK);
  ASSERT_EQ(s->SetLongArray(3, g_ulongs, 3), BO_OK);
  ASSERT_EQ(s->SetString(4, u"Tr\u00e4ck"), BO_OK);
  ASSERT_EQ(s->SetData(5, g_bytes, sizeof g_bytes), BO_OK);
  ASSERT_EQ(s->SetLongLong(6, 0x123456789ull), BO_OK);
  ASSERT_EQ(s->SetLongLongArray(7, g_ulonglongs, 2), BO_OK);
  ASSERT_EQ(s->SetPtr(8, g_ptrs[0]), BO_OK);
  ASSERT_EQ(s->SetPointerArray(9, g_ptrs, 3), BO_OK);
  ASSERT_EQ(s->GetAttributeCount(), 9u);
  for (ULONG i = 0; i < 9; ++i) EXPECT_EQ(TypeAt(i), i + 1) << "store type code of record " << i;

  EXPECT_EQ(s->GetLong(1), 0xFFFFFFFFu);
  EXPECT_TRUE(s->GetBool(2));
  ULONG* ulongs = nullptr;
  ULONG count = 0;
  ASSERT_EQ(s->GetLongArray(3, &ulongs, &count), BO_OK);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(std::memcmp(ulongs, g_ulongs, sizeof g_ulongs), 0);
  s->Free(ulongs);
  char16_t* text = nullptr;
  ASSERT_EQ(s->GetString(4, &text), BO_OK);
  EXPECT_EQ(std::u16string(text), u"Tr\u00e4ck");
  s->Free(text);
  BYTE* data = nullptr;
  ASSERT_EQ(s->GetData(5, &data, &count), BO_OK);
  ASSERT_EQ(count, sizeof g_bytes);
  EXPECT_EQ(std::memcmp(data, g_bytes, count), 0);
  s->Free(data);
  EXPECT_EQ(s->GetLongLong(6), 0x123456789ull);
  ULONGLONG* ulonglongs = nullptr;
  ASSERT_EQ(s->GetLongLongArray(7, &ulonglongs, &count), BO_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(ulonglongs[0], 1ull << 40);
  s->Free(ulonglongs);
  void* ptr = nullptr;
  // GetPtr returns the stored pointer value itself and not a copied block, so there is nothing to
  // free.
  ASSERT_EQ(s->GetPtr(8, &ptr), BO_OK);
  EXPECT_EQ(ptr, g_ptrs[0]);
  // Pointer arrays keep whole pointers, high bits included.
  void** ptrs = nullptr;
  ASSERT_EQ(s->GetPointerArray(9, &ptrs, &count), BO_OK);
  ASSERT_EQ(count, 3u);
  for (ULONG i = 0; i < 3; ++i) EXPECT_EQ(ptrs[i], g_ptrs[i]);
  s->Free(ptrs);
}

TEST_F(AttributeStoreTest, ReplacingKeepsTheRecordAndItsPlace) {
  IAttributeContainer* s = Store();
  s->SetLong(10, 1);
  s->SetString(11, u"one");
  s->SetLongLongArray(12, g_ulonglongs, 2);
  s->SetData(13, g_bytes, 3);
  s->SetLongArray(14, g_ulongs, 3);
  // The second round sets the same ids with the same types. Arrays and data are now shorter, so
  // the counts read below tell the new value from the old: n is 1 where it was 2 or 3.
  s->SetLong(10, 2);
  s->SetString(11, u"two");
  s->SetLongLongArray(12, g_ulonglongs, 1);
  s->SetData(13, g_bytes, 1);
  s->SetLongArray(14, g_ulongs, 1);
  ASSERT_EQ(s->GetAttributeCount(), 5u);
  for (ULONG i = 0; i < 5; ++i) {
    ULONG id = 0;
    ULONG type = 0;
    ASSERT_EQ(s->GetAttributeByIndex(i, &id, &type), BO_OK);
    EXPECT_EQ(id, 10 + i);
  }
  EXPECT_EQ(s->GetLong(10), 2u);
  ULONGLONG* v = nullptr;
  ULONG n = 0;
  s->GetLongLongArray(12, &v, &n);
  EXPECT_EQ(n, 1u);
  s->Free(v);
  ULONG* u = nullptr;
  s->GetLongArray(14, &u, &n);
  EXPECT_EQ(n, 1u);
  s->Free(u);
  // An empty array reads back as no block and count 0.
  s->SetLongArray(14, g_ulongs, 0);
  // u still holds the address that was just freed, so the null can only come from this call.
  s->GetLongArray(14, &u, &n);
  EXPECT_EQ(u, nullptr);
  EXPECT_EQ(n, 0u);
}

TEST_F(AttributeStoreTest, StringAndArrayBesideAnotherTypeStayReadable) {
  IAttributeContainer* s = Store();
  // One id ends up with three records: a ULONG, a string and a ULONG array. Four sets give a count
  // of 3 because the second SetLongArray finds the array record, and each getter picks the record
  // of its own type.
  s->SetLong(kId, 3);
  ASSERT_EQ(s->SetString(kId, u"beside"), BO_OK);
  ASSERT_EQ(s->SetLongArray(kId, g_ulongs, 3), BO_OK);
  ASSERT_EQ(s->SetLongArray(kId, g_ulongs, 2), BO_OK);  // replaces its own record
  EXPECT_EQ(s->GetAttributeCount(), 3u);
  EXPECT_EQ(s->GetLong(kId), 3u);
  char16_t* t = nullptr;
  ASSERT_EQ(s->GetString(kId, &t), BO_OK);
  EXPECT_EQ(std::u16string(t), u"beside");
  s->Free(t);
  ULONG* v = nullptr;
  ULONG n = 0;
  ASSERT_EQ(s->GetLongArray(kId, &v, &n), BO_OK);
  EXPECT_EQ(n, 2u);
  s->Free(v);
  EXPECT_EQ(TypeAt(0), ULONG{kStoreUlong});
  EXPECT_EQ(TypeAt(1), ULONG{kStoreString});
}

TEST_F(AttributeStoreTest, DataSizeAloneAndEmptyData) {
  IAttributeContainer* s = Store();
  s->SetData(0x1000002, g_bytes, sizeof g_bytes);
  ULONG size = 0;
  // A null data pointer with a size pointer asks for the size alone, so no block is handed out and
  // nothing needs freeing.
  EXPECT_EQ(s->GetData(0x1000002, nullptr, &size), BO_OK);
  EXPECT_EQ(size, sizeof g_bytes);
  ASSERT_EQ(s->SetData(0x1000003, nullptr, 0), BO_OK);
  BYTE* data = reinterpret_cast<BYTE*>(g_ulongs);
  // Stored empty data reads as BO_OK with null and 0, whereas an absent id gives BO_E_INVALIDARG,
  // so callers can tell the two apart by the result.
  EXPECT_EQ(s->GetData(0x1000003, &data, &size), BO_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(data, nullptr);
}

TEST(AttributeValueTest, LargeBlocksStartOnAPageBoundary) {
  // Page alignment begins at 61440 bytes, which is 15 * 4096. The sizes lie one byte below that
  // limit, on it and above it; Alignment is 0 below and 4096 from there on.
  for (ULONG size : {61439u, 61440u, 70000u}) {
    SCOPED_TRACE(size);
    AttributeValue value(size);
    ASSERT_TRUE(value.Valid());
    EXPECT_EQ(value.Size(), size);
    bool aligned = size >= 61440;
    EXPECT_EQ(value.Alignment(), aligned ? 4096u : 0u);
    if (aligned) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(value.Data()) % 4096, 0u);
    }
    // A new block starts zeroed. Every 997th byte is sampled, 62 of them for 61440 bytes, which
    // keeps the loop short.
    for (ULONG i = 0; i < size; i += 997) ASSERT_EQ(value.Data()[i], 0) << i;
  }
  AttributeValue small(16, true);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(small.Data()) % 4096, 0u);
  // A block of size 0 is valid although Data is null, so a null Data alone does not mean that the
  // allocation failed.
  AttributeValue none(0);
  EXPECT_TRUE(none.Valid());
  EXPECT_EQ(none.Data(), nullptr);
}

TEST_F(AttributeStoreTest, LargeDataComesBackWhole) {
  for (ULONG size : {61439u, 61440u}) {
    std::vector<BYTE> bytes(size);
    // The pattern repeats after 256 bytes, since i * 7 + 3 is cut to a byte: 36 gives 255 and 37
    // gives 6. A block shifted by less than that would not compare equal.
    for (ULONG i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 7 + 3);
    ASSERT_EQ(Store()->SetData(0x1000004, bytes.data(), size), BO_OK);
    BYTE* out = nullptr;
    ULONG outSize = 0;
    ASSERT_EQ(Store()->GetData(0x1000004, &out, &outSize), BO_OK);
    ASSERT_EQ(outSize, size);
    EXPECT_EQ(std::memcmp(out, bytes.data(), size), 0);
    Store()->Free(out);
  }
}

TEST_F(AttributeStoreTest, ManyAttributesKeepTheirOrderAndValues) {
  // Ids run downwards, from 0x20001F4 at index 0 to 0x2000001 at index 499, so the order checked
  // below can only be the order of adding and not that of the ids.
  for (ULONG i = 0; i < 500; ++i) ASSERT_EQ(Store()->SetLong(0x2000000 + 500 - i, i), BO_OK);
  // Replaces every third value in place: the record at index 3 goes from 3 to 1003 and stays at
  // index 3.
  for (ULONG i = 0; i < 500; i += 3) Store()->SetLong(0x2000000 + 500 - i, i + 1000);
  ASSERT_EQ(Store()->GetAttributeCount(), 500u);
  for (ULONG i = 0; i < 500; ++i) {
    ULONG id = 0;
    ULONG type = 0;
    ASSERT_EQ(Store()->GetAttributeByIndex(i, &id, &type), BO_OK);
    ASSERT_EQ(id, 0x2000000 + 500 - i);
    ASSERT_EQ(Store()->GetLong(id), i % 3 == 0 ? i + 1000 : i);
  }
  Store()->Clear();
  EXPECT_EQ(Store()->GetAttributeCount(), 0u);
  EXPECT_EQ(Store()->GetLong(0x2000001), 0u);
  Store()->SetLong(0x2000001, 4);  // the index starts again after a clear
  EXPECT_EQ(Store()->GetLong(0x2000001), 4u);
}

// Ids that differ only in their high bits, each holding a ULONG and a string beside it.
TEST_F(AttributeStoreTest, IdsSharingTheirLowBitsStayApart) {
  // Shifting by 20 leaves the low 20 bits of each id at 0, so a lookup that used those bits alone
  // would mix the ids up. The first id is 0 itself, which is a usable key.
  for (ULONG i = 0; i < 300; ++i) {
    ASSERT_EQ(Store()->SetLong(i << 20, i), BO_OK);
    ASSERT_EQ(Store()->SetString(i << 20, u"s"), BO_OK);
  }
  ASSERT_EQ(Store()->GetAttributeCount(), 600u);
  for (ULONG i = 0; i < 300; ++i) {
    ASSERT_EQ(Store()->GetLong(i << 20), i);
    char16_t* text = nullptr;
    ASSERT_EQ(Store()->GetString(i << 20, &text), BO_OK);
    Store()->Free(text);
    ULONG id = 0;
    ULONG type = 0;
    // Each pass of the first loop adds a ULONG and then a string, so the string of i sits at 2 * i
    // + 1, for example at index 7 for i = 3.
    ASSERT_EQ(Store()->GetAttributeByIndex(2 * i + 1, &id, &type), BO_OK);
    ASSERT_EQ(id, i << 20);
    ASSERT_EQ(type, ULONG{kStoreString});
  }
  EXPECT_EQ(Store()->GetLong(301u << 20), 0u);
}

TEST_F(AttributeStoreTest, AnswersItsThreeInterfacesOnly) {
  for (const GUID& iid : {IBoUnknown::kIid, ISharedAllocator::kIid, IAttributeContainer::kIid}) {
    void* out = nullptr;
    ASSERT_EQ(Store()->QueryInterface(iid, &out), BO_OK);
    EXPECT_EQ(out, static_cast<void*>(Store()));
    static_cast<IBoUnknown*>(out)->Release();
  }
  // out starts non-null to show that a failed query clears it. A null output has its own code,
  // E_POINTER, where the container's getters use BO_E_INVALIDARG.
  void* out = g_ulongs;
  EXPECT_EQ(Store()->QueryInterface(IAttrTestThing::kIid, &out), BO_E_NOTFOUND);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Store()->QueryInterface(IAttrTestThing::kIid, nullptr), E_POINTER);
}

TEST(AttributeStoreCountTest, StartsAtZeroAndEndsWithTheLastRelease) {
  // Made with new instead of MakeObject because the raw count starts at 0; each call returns the
  // new count. After the last Release the pointer must not be used.
  auto* store = new AttributeStore();
  EXPECT_EQ(store->AddRef(), 1u);
  EXPECT_EQ(store->AddRef(), 2u);
  EXPECT_EQ(store->Release(), 1u);
  EXPECT_EQ(store->Release(), 0u);  // deleted; the sanitizer checks nothing leaks
}

// Interface list -----------------------------------------------------------------------------

TEST_F(AttributeStoreTest, AddInterfaceHoldsAReferenceOnlyWhenQueried) {
  CountedThing thing;
  // With false the store keeps the bare pointer and takes no reference, so the caller has to keep
  // the object alive while the entry exists.
  ASSERT_EQ(Store()->AddInterface(IAttrTestThing::kIid, &thing, false), BO_OK);
  EXPECT_EQ(thing.Count(), 1);
  // With true the store queries the object for the IID and keeps the reference that this returns.
  // The same object may be listed twice.
  ASSERT_EQ(Store()->AddInterface(IAttrTestThing::kIid, &thing, true), BO_OK);
  EXPECT_EQ(thing.Count(), 2);
  EXPECT_EQ(Store()->GetInterfaceCount(IAttrTestThing::kIid), 2u);

  // This object fails QueryInterface with 0x80001234. AddInterface hands that code on unchanged,
  // adds no entry and leaves the count at 1.
  CountedThing refusing({}, 0x80001234u);
  EXPECT_EQ(Store()->AddInterface(IAttrTestThing::kIid, &refusing, true), 0x80001234u);
  EXPECT_EQ(refusing.Count(), 1);
  EXPECT_EQ(Store()->GetInterfaceEntryCount(), 2u);
  EXPECT_EQ(Store()->AddInterface(IAttrTestThing::kIid, nullptr, false), BO_E_INVALIDARG);

  Store()->Clear();
  EXPECT_EQ(thing.Count(), 1);
  EXPECT_EQ(Store()->GetInterfaceEntryCount(), 0u);
}

TEST_F(AttributeStoreTest, GetInterfaceCountsEntriesOfItsIidOnly) {
  CountedThing a;
  CountedThing b({IAttrTestOther::kIid});
  CountedThing c;
  Store()->AddInterface(IAttrTestThing::kIid, &a, false);
  Store()->AddInterface(IAttrTestOther::kIid, &b, false);
  Store()->AddInterface(IAttrTestThing::kIid, &c, false);
  EXPECT_EQ(Store()->GetInterfaceEntryCount(), 3u);
  void* out = nullptr;
  // The index counts entries of the asked IID only, so 1 passes over a and b and finds c. The
  // caller receives its own reference, even though the entry holds none, and releases it below.
  ASSERT_EQ(Store()->GetInterface(IAttrTestThing::kIid, 1, &out), BO_OK);
  EXPECT_EQ(out, static_cast<IBoUnknown*>(&c));
  EXPECT_EQ(c.Count(), 2);
  c.Release();
  EXPECT_EQ(Store()->GetInterface(IAttrTestThing::kIid, 2, &out), BO_E_NOTFOUND);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Store()->GetInterface(IAttrTestThing::kIid, 0, nullptr), BO_E_INVALIDARG);
}

TEST_F(AttributeStoreTest, RemoveInterfaceByObjectAndByIid) {
  CountedThing a;
  CountedThing b;
  CountedThing other({IAttrTestOther::kIid});
  Store()->AddInterface(IAttrTestThing::kIid, &a, true);
  Store()->AddInterface(IAttrTestThing::kIid, &b, true);
  Store()->AddInterface(IAttrTestThing::kIid, &a, true);
  Store()->AddInterface(IAttrTestOther::kIid, &other, false);
  EXPECT_EQ(a.Count(), 3);

  // By object: the first entry holding it goes, and its reference with it.
  ASSERT_EQ(Store()->RemoveInterface(IAttrTestThing::kIid, &a), BO_OK);
  // The object is queried for the comparison as well, but that reference is given back, so the net
  // change is one: 3 to 2.
  EXPECT_EQ(a.Count(), 2);
  EXPECT_EQ(Store()->GetInterfaceCount(IAttrTestThing::kIid), 2u);
  // An object that does not answer the IID matches nothing.
  EXPECT_EQ(Store()->RemoveInterface(IAttrTestThing::kIid, &other), BO_E_NOTFOUND);

  // By IID: every entry of it.
  ASSERT_EQ(Store()->RemoveInterface(IAttrTestThing::kIid, nullptr), BO_OK);
  EXPECT_EQ(a.Count(), 1);
  EXPECT_EQ(b.Count(), 1);
  EXPECT_EQ(Store()->RemoveInterface(IAttrTestThing::kIid, nullptr), BO_E_NOTFOUND);
  EXPECT_EQ(Store()->GetInterfaceEntryCount(), 1u);
}

TEST(AttributeStoreLifetimeTest, LastReleaseReleasesHeldObjects) {
  CountedThing thing;
  {
    InterfacePtr<AttributeStore> store;
    ASSERT_EQ(MakeObject<AttributeStore>(store.Put()), BO_OK);
    store->AddInterface(IAttrTestThing::kIid, &thing, true);
    store->AddInterface(IAttrTestThing::kIid, &thing, true);
    EXPECT_EQ(thing.Count(), 3);
  }
  EXPECT_EQ(thing.Count(), 1);
}

// A held object whose release calls into the store from another thread: the store's lock must
// not be held while it releases.
TEST_F(AttributeStoreTest, HeldObjectsAreReleasedOutsideTheLock) {
  CountedThing thing;
  IAttributeContainer* store = Store();
  int calls = 0;
  // The release waits for another thread that needs the store. If the store still held its lock
  // here, that thread would wait for the lock and the releasing one for the thread, and the test
  // would hang.
  thing.onRelease = [&] {
    std::thread([&] {
      store->GetAttributeCount();
      ++calls;
    }).join();
  };
  store->AddInterface(IAttrTestThing::kIid, &thing, true);
  store->AddInterface(IAttrTestThing::kIid, &thing, true);
  store->AddInterface(IAttrTestThing::kIid, &thing, true);
  ASSERT_EQ(store->RemoveInterface(IAttrTestThing::kIid, &thing), BO_OK);  // the query's and the entry's
  ASSERT_EQ(store->RemoveInterface(IAttrTestThing::kIid, nullptr), BO_OK);
  store->AddInterface(IAttrTestThing::kIid, &thing, true);
  ASSERT_EQ(store->Clear(), BO_OK);
  // Two releases come from the removal by object, two from the entries left for the removal by IID
  // and one from Clear.
  EXPECT_EQ(calls, 5);
  // The callback refers to locals that end before thing does, so it is dropped here.
  thing.onRelease = nullptr;
  EXPECT_EQ(thing.Count(), 1);
}

// CopyAttribute ------------------------------------------------------------------------------

struct CopyCase {
  const char* name;
  ULONG id;
  std::function<void(IAttributeContainer*)> fill;
  // Bytes copied for BOOL, DATA, ULONG and STRING. It is 0 for a ULONG array even though the array
  // is copied, so 0 does not prove that nothing happened; countAfter shows it.
  ULONG result;
  ULONG countAfter;
};

TEST_F(AttributeStoreTest, CopyAttributeByValueType) {
  // The type field of the id selects how to copy. An absent ULONG still gives 4 and a record,
  // because it reads as 0, while an absent string or empty data adds nothing. Strings count two
  // bytes per character without the terminator: abcde gives 10.
  const CopyCase cases[] = {
      {"BOOL", 0x10, [](IAttributeContainer* s) { s->SetBool(0x10, true); }, 1, 1},
      {"DATA", 0x1000005, [](IAttributeContainer* s) { s->SetData(0x1000005, g_bytes, 5); }, 5, 1},
      {"DATA empty", 0x1000005, [](IAttributeContainer* s) { s->SetData(0x1000005, nullptr, 0); }, 0, 0},
      {"ULONG", 0x2000005, [](IAttributeContainer* s) { s->SetLong(0x2000005, 9); }, 4, 1},
      {"ULONG absent", 0x2000005, [](IAttributeContainer*) {}, 4, 1},
      {"ULONGARRAY", 0x3000005, [](IAttributeContainer* s) { s->SetLongArray(0x3000005, g_ulongs, 3); }, 0, 1},
      {"STRING of five", 0x4000005, [](IAttributeContainer* s) { s->SetString(0x4000005, u"abcde"); }, 10, 1},
      {"STRING absent", 0x4000005, [](IAttributeContainer*) {}, 0, 0},
      {"64-bit", 0x5000001, [](IAttributeContainer* s) { s->SetLongLong(0x5000001, 3); }, 0, 0},
      {"private STRING", 0x14400003, [](IAttributeContainer* s) { s->SetString(0x14400003, u"ab"); }, 4, 1},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    InterfacePtr<AttributeStore> source;
    ASSERT_EQ(MakeObject<AttributeStore>(source.Put()), BO_OK);
    c.fill(source.Get());
    Store()->Clear();
    EXPECT_EQ(Store()->CopyAttribute(c.id, source.Get()), c.result);
    EXPECT_EQ(Store()->GetAttributeCount(), c.countAfter);
  }
  Store()->Clear();
  InterfacePtr<AttributeStore> source;
  ASSERT_EQ(MakeObject<AttributeStore>(source.Put()), BO_OK);
  source->SetString(0x4000006, u"copied");
  Store()->CopyAttribute(0x4000006, source.Get());
  char16_t* text = nullptr;
  ASSERT_EQ(Store()->GetString(0x4000006, &text), BO_OK);
  EXPECT_EQ(std::u16string(text), u"copied");
  Store()->Free(text);
  EXPECT_EQ(Store()->CopyAttribute(0x4000006, nullptr), 0u);
  // A store may be its own source.
  EXPECT_EQ(Store()->CopyAttribute(0x4000006, Store()), 12u);
  EXPECT_EQ(Store()->GetAttributeCount(), 1u);
}

// Two stores copying into each other at once: neither holds its own lock while it reads the
// other, so both finish.
TEST(AttributeStoreCopyTest, TwoStoresCopyingIntoEachOtherFinish) {
  InterfacePtr<AttributeStore> a;
  InterfacePtr<AttributeStore> b;
  ASSERT_EQ(MakeObject<AttributeStore>(a.Put()), BO_OK);
  ASSERT_EQ(MakeObject<AttributeStore>(b.Put()), BO_OK);
  a->SetString(0x4000007, u"from a");
  b->SetString(0x4000007, u"from b");
  auto copy = [](IAttributeContainer* to, IAttributeContainer* from) {
    // Both texts have six characters, so each copy reports 12 bytes whichever text the source
    // holds at that moment.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(to->CopyAttribute(0x4000007, from), 12u);
  };
  std::thread one(copy, a.Get(), b.Get());
  std::thread two(copy, b.Get(), a.Get());
  one.join();
  two.join();
  EXPECT_EQ(a->GetAttributeCount(), 1u);
  EXPECT_EQ(b->GetAttributeCount(), 1u);
}

TEST(AttributeStoreThreadTest, ConcurrentSettersAndGettersOnOneStore) {
  InterfacePtr<AttributeStore> store;
  ASSERT_EQ(MakeObject<AttributeStore>(store.Put()), BO_OK);
  std::vector<std::thread> threads;
  for (ULONG t = 0; t < 8; ++t) {
    threads.emplace_back([&store, t] {
      for (ULONG i = 0; i < 200; ++i) {
        // Threads use ids 1000 apart and set only 200 each, and every thread has a string id of
        // its own, so no thread overwrites a value that another one checks.
        ULONG id = 0x2000000 + t * 1000 + i;
        ASSERT_EQ(store->SetLong(id, i), BO_OK);
        ASSERT_EQ(store->SetString(0x4000000 + t, u"text"), BO_OK);
        char16_t* text = nullptr;
        ASSERT_EQ(store->GetString(0x4000000 + t, &text), BO_OK);
        store->Free(text);
        ASSERT_EQ(store->GetLong(id), i);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 1600 ULONG records and 8 strings: each thread's 200 string sets replace a single record.
  EXPECT_EQ(store->GetAttributeCount(), 8u * 200 + 8);
}

}  // namespace
