#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "runtime/AttributeStore.h"
#include "runtime/InterfacePtr.h"
#include "runtime/ResultCodes.h"
#include "runtime/SharedAllocator.h"

namespace {

// The engine's allocator is found beside the test program when the engine module was built;
// either way the three functions agree with each other, and a later call tries again.
TEST(SharedAllocatorTest, FunctionsAgreeWithTheCreation) {
  ReleaseSharedAllocator();
  InterfacePtr<ISharedAllocator> allocator;
  HRESULT created = GetSharedAllocator(allocator.Put());
  if (created == BO_OK) {
    ASSERT_TRUE(allocator);
    void* p = SharedAlloc(64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(SharedFree(p), BO_OK);
    InterfacePtr<ISharedAllocator> again;
    ASSERT_EQ(GetSharedAllocator(again.Put()), BO_OK);
    EXPECT_EQ(again.Get(), allocator.Get());  // one object, kept
  } else {
    EXPECT_FALSE(allocator);
    EXPECT_EQ(SharedAlloc(64), nullptr);
    // The block still goes back to the heap; the creation's result is returned.
    EXPECT_EQ(SharedFree(std::malloc(16)), created);
    EXPECT_EQ(GetSharedAllocator(nullptr), created);
  }
  EXPECT_EQ(SharedFree(nullptr), BO_OK);
}

TEST(SharedAllocatorTest, FirstUseFromManyThreadsMakesOneObject) {
  ReleaseSharedAllocator();
  std::vector<ISharedAllocator*> seen(8, nullptr);
  std::vector<HRESULT> results(8, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = GetSharedAllocator(&seen[i]); });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(results[i], results[0]);
    EXPECT_EQ(seen[i], seen[0]);
  }
  for (ISharedAllocator* a : seen) {
    if (a) a->Release();
  }
  ReleaseSharedAllocator();
}

// A store that asks for the allocator falls back to the heap without it; its Free and
// SharedFree both take its copies.
TEST(SharedAllocatorTest, StoreCopiesWithOrWithoutTheAllocator) {
  for (bool createAllocator : {false, true}) {
    SCOPED_TRACE(createAllocator);
    auto* store = new AttributeStore(nullptr, createAllocator);
    store->AddRef();
    EXPECT_EQ(store->HasAllocator(), createAllocator && GetSharedAllocator(nullptr) == BO_OK);
    store->SetString(0x4000003, u"text");
    char16_t* a = nullptr;
    char16_t* b = nullptr;
    ASSERT_EQ(store->GetString(0x4000003, &a), BO_OK);
    ASSERT_EQ(store->GetString(0x4000003, &b), BO_OK);
    EXPECT_EQ(store->Free(a), BO_OK);
    SharedFree(b);
    void* block = store->Alloc(32);
    ASSERT_NE(block, nullptr);
    store->Free(block);
    store->Release();
  }
}

}  // namespace
