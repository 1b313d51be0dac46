// The owner of allocator blocks and the readers built on it: every block goes back through the
// object that handed it out, on every path, and the value comes back owned.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "runtime/AllocatorBlock.h"
#include "runtime/AttributeStore.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

namespace {

// An allocator on the C heap that counts what it hands out and takes back, with a getter whose
// answer the test scripts.
class CountingAllocator : public ISharedAllocator {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  void* Alloc(ULONG bytes) override {
    ++allocs;
    return std::malloc(bytes);
  }
  HRESULT Free(void* p) override {
    if (p) ++frees;
    std::free(p);
    return BO_OK;
  }

  // Hands out a copy of text (when set) and answers result.
  HRESULT GetString(ULONG, char16_t** out) {
    *out = nullptr;
    if (text) {
      size_t bytes = (text->size() + 1) * sizeof(char16_t);
      *out = static_cast<char16_t*>(Alloc(static_cast<ULONG>(bytes)));
      std::memcpy(*out, text->c_str(), bytes);
    }
    return result;
  }

  std::optional<std::u16string> text;
  HRESULT result = BO_OK;
  int allocs = 0;
  int frees = 0;
};

TEST(AllocatorBlockTest, BlocksGoBackThroughTheirOwner) {
  CountingAllocator owner;
  {
    AllocatorBlock<BYTE> block(&owner);
    *block.Put() = static_cast<BYTE*>(owner.Alloc(8));
    EXPECT_TRUE(block);
    *block.Put() = static_cast<BYTE*>(owner.Alloc(8));  // Put frees the block held before
    EXPECT_EQ(owner.frees, 1);
  }
  EXPECT_EQ(owner.frees, 2);

  AllocatorBlock<BYTE> kept(&owner);
  *kept.Put() = static_cast<BYTE*>(owner.Alloc(8));
  BYTE* released = kept.Release();
  kept.Reset();
  EXPECT_EQ(owner.frees, 2);  // released blocks are the caller's
  owner.Free(released);

  AllocatorBlock<BYTE> first(&owner);
  *first.Put() = static_cast<BYTE*>(owner.Alloc(8));
  AllocatorBlock<BYTE> second = std::move(first);
  EXPECT_FALSE(first);
  second.Reset();
  EXPECT_EQ(owner.frees, 4);
  EXPECT_EQ(owner.allocs, owner.frees);
}

TEST(AllocatorBlockTest, WithoutAnOwnerTheSharedAllocatorFrees) {
  AllocatorBlock<ULONG> block;
  *block.Put() = static_cast<ULONG*>(SharedAlloc(16));
  ASSERT_TRUE(block);
  block[3] = 7;
  EXPECT_EQ(block.Get()[3], 7u);
  // The sanitizer build reports the block if it is not freed when the owner goes.
}

TEST(ReadStringTest, PresentAbsentEmptyAndFailedTexts) {
  struct Case {
    const char* name;
    std::optional<std::u16string> handedOut;
    HRESULT answer;
    std::optional<std::u16string> expected;
  } cases[] = {
      {"present", u"Track 1", BO_OK, u"Track 1"},
      {"empty", u"", BO_OK, u""},
      {"absent", std::nullopt, BO_E_INVALIDARG, std::nullopt},
      {"success without a text", std::nullopt, BO_OK, std::nullopt},
      {"failure that still hands out a block", u"garbage", BO_E_OUTOFMEMORY, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator container;
    container.text = c.handedOut;
    container.result = c.answer;
    HRESULT hr = 0xFFFFFFFFu;
    EXPECT_EQ(ReadString(&container, 7u, &hr), c.expected);
    EXPECT_EQ(hr, c.answer);
    EXPECT_EQ(container.frees, container.allocs);
  }
  HRESULT hr = BO_OK;
  EXPECT_EQ(ReadString(static_cast<CountingAllocator*>(nullptr), 7u, &hr), std::nullopt);
  EXPECT_EQ(hr, BO_E_INVALIDARG);
}

TEST(ReadStringTest, StoreValuesAndArrays) {
  InterfacePtr<IAttributeContainer> store(new AttributeStore());
  constexpr ULONG kText = 0x4000001, kEmpty = 0x4000002, kArray = 0x3000001, kNoArray = 0x3000002;
  const ULONG values[] = {3, 1, 4};
  store->SetString(kText, u"LABEL");
  store->SetString(kEmpty, u"");
  store->SetLongArray(kArray, values, 3);
  store->SetLongArray(kNoArray, values, 0);
  EXPECT_EQ(ReadString(store.Get(), kText), u"LABEL");
  EXPECT_EQ(ReadString(store.Get(), kEmpty), u"");
  HRESULT hr = BO_OK;
  EXPECT_EQ(ReadString(store.Get(), 0x4000003u, &hr), std::nullopt);
  EXPECT_EQ(hr, BO_E_INVALIDARG);
  EXPECT_EQ(ReadString(store.Get(), kArray), std::nullopt);  // another type
  EXPECT_EQ(ReadLongArray(store.Get(), kArray), (std::vector<ULONG>{3, 1, 4}));
  EXPECT_EQ(ReadLongArray(store.Get(), kNoArray), std::vector<ULONG>{});
  EXPECT_EQ(ReadLongArray(store.Get(), 0x3000003u), std::vector<ULONG>{});  // the store reads absent arrays as empty
}

}  // namespace
