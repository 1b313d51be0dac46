// The handle owner closes each handle it holds once, and never the empty value.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "runtime/UniqueHandle.h"

namespace {

std::vector<int> g_closed;
void CloseNumber(int handle) { g_closed.push_back(handle); }
using NumberHandle = UniqueHandle<int, CloseNumber>;

TEST(UniqueHandleTest, ClosesWhatItHoldsOnce) {
  g_closed.clear();
  {
    NumberHandle empty;
    EXPECT_FALSE(empty);
    NumberHandle held(5);
    EXPECT_EQ(held.Get(), 5);
    *held.Put() = 6;  // Put closes 5 first
    NumberHandle moved = std::move(held);
    EXPECT_FALSE(held);
    moved.Reset(7);  // closes 6
    NumberHandle released(8);
    EXPECT_EQ(released.Release(), 8);
    NumberHandle assigned(9);
    assigned = NumberHandle(10);  // closes 9
  }
  EXPECT_EQ(g_closed, (std::vector<int>{5, 6, 9, 10, 7}));
}

void CloseFile(std::FILE* file) { std::fclose(file); }

TEST(UniqueHandleTest, HoldsAFile) {
  UniqueHandle<std::FILE*, CloseFile> file(std::tmpfile());
  ASSERT_TRUE(file);
  EXPECT_GE(std::fputs("x", file.Get()), 0);
  // The sanitizer build reports the stream if the owner does not close it.
}

}  // namespace
