/*
 * Checks what a page buffer promises: memory that starts on a page boundary, reads as zeros, and
 * belongs to one object, which a move empties and Release gives up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/PageBuffer.h"

using plat::PageBuffer;

TEST(PageBufferTest, PageAlignedZeroFilledAndOwned) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{63504}, PageBuffer::PageSize(), PageBuffer::PageSize() + 1}) {
    PageBuffer buffer(size);
    ASSERT_TRUE(buffer) << size;
    // A request for 0 bytes counts as 1, so an empty request still gives a buffer that tests true.
    EXPECT_EQ(buffer.Size(), std::max<size_t>(size, 1));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.Data()) % PageBuffer::PageSize(), 0u);
    const auto* bytes = static_cast<const unsigned char*>(buffer.Data());
    EXPECT_TRUE(std::all_of(bytes, bytes + buffer.Size(), [](unsigned char b) { return b == 0; }));
  }
  PageBuffer first(100);
  static_cast<char*>(first.Data())[99] = 'x';
  PageBuffer second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(static_cast<char*>(second.Data())[99], 'x');
  PageBuffer third;
  third = std::move(second);
  EXPECT_EQ(third.Size(), 100u);
  third.Release();
  EXPECT_FALSE(third);
  EXPECT_FALSE(PageBuffer(SIZE_MAX));  // cannot be had: no memory, no crash
}
