/*
 * Checks the per-thread count of COM apartment entries that ApartmentDepth reports while
 * CoInitializeEx and CoUninitialize move it. One test replays tables of enter and leave steps,
 * each table on a new thread, and compares result and depth after each step. The other keeps an
 * apartment open on the test's thread while a second thread enters and leaves one of another kind.
 */
#include <gtest/gtest.h>

#include "platform/Apartment.h"
#include "platform/Thread.h"

using namespace plat;

namespace {

// For a leave, coinit and result go unread, so the tables hold 0 there.
struct Step {
  bool enter;  // CoInitializeEx, else CoUninitialize
  DWORD coinit;
  HRESULT result;  // of an enter
  int depth;       // after the step
};

constexpr DWORD MTA = COINIT_MULTITHREADED;
constexpr DWORD STA = COINIT_APARTMENTTHREADED;

}  // namespace

TEST(ApartmentTest, EntersAndLeavesBalanceLikeCoInitializeEx) {
  const std::vector<std::vector<Step>> sequences = {
      {{true, MTA, S_OK, 1}, {false, 0, 0, 0}},
      {{true, MTA, S_OK, 1}, {true, MTA, S_FALSE, 2}, {false, 0, 0, 1}, {false, 0, 0, 0}},
      {{true, STA, S_OK, 1}, {true, MTA, RPC_E_CHANGED_MODE, 1}, {true, STA, S_FALSE, 2},
       {false, 0, 0, 1}, {false, 0, 0, 0}},
      {{true, MTA, S_OK, 1}, {true, STA, RPC_E_CHANGED_MODE, 1}, {false, 0, 0, 0}},
      {{false, 0, 0, 0}, {true, STA, S_OK, 1}, {false, 0, 0, 0}, {false, 0, 0, 0}},  // unbalanced leave
      {{true, MTA, S_OK, 1}, {false, 0, 0, 0}, {true, STA, S_OK, 1}, {false, 0, 0, 0}},  // kind chosen anew
  };
  for (size_t s = 0; s < sequences.size(); ++s) {
    // Each sequence on a thread of its own: the count is per thread.
    auto thread = Thread::Start([&]() -> DWORD {
      EXPECT_EQ(ApartmentDepth(), 0);
      for (size_t i = 0; i < sequences[s].size(); ++i) {
        const Step& step = sequences[s][i];
        if (step.enter) {
          EXPECT_EQ(CoInitializeEx(nullptr, step.coinit), step.result) << "sequence " << s << " step " << i;
        } else {
          CoUninitialize();
        }
        EXPECT_EQ(ApartmentDepth(), step.depth) << "sequence " << s << " step " << i;
      }
      return 0;
    });
    ASSERT_NE(thread, nullptr);
    // The lambda holds s by reference, so the thread must end before the loop moves on.
    thread->Wait(INFINITE);
  }
}

TEST(ApartmentTest, OtherThreadsKeepTheirOwnCount) {
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  auto thread = Thread::Start([]() -> DWORD {
    HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoUninitialize();
    return result;
  });
  ASSERT_NE(thread, nullptr);
  thread->Wait(INFINITE);
  // S_OK, not RPC_E_CHANGED_MODE: the STA entered on the test's thread does not bind this one.
  EXPECT_EQ(thread->ExitCode(), S_OK);
  EXPECT_EQ(ApartmentDepth(), 1);
  CoUninitialize();
  EXPECT_EQ(ApartmentDepth(), 0);
}
