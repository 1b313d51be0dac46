/*
 * Checks Thread, whose Start runs a function on a new thread and answers a handle with its id, its
 * exit code and a wait for its end. Where a test needs a thread to be still running, it holds it
 * at an event, so the outcome does not depend on timing. The functions use the test's locals by
 * reference, so the thread must have ended before those go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/Clock.h"
#include "platform/Thread.h"

using namespace plat;

TEST(ThreadTest, RunsAndReportsItsExitCode) {
  std::atomic<DWORD> seenId{0};
  auto thread = Thread::Start([&]() -> DWORD {
    seenId = CurrentThreadId();
    // The value needs more than the low byte, so the whole 32-bit code has to come through.
    return 0x30000001;
  });
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(thread->Id(), 0u);
  EXPECT_NE(thread->Id(), CurrentThreadId());
  EXPECT_FALSE(thread->IsCurrent());
  EXPECT_EQ(thread->Wait(INFINITE), WaitResult::Signaled);
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_EQ(thread->ExitCode(), 0x30000001u);
  EXPECT_EQ(seenId.load(), thread->Id());
  EXPECT_EQ(thread->Wait(0), WaitResult::Signaled);  // stays signalled
}

TEST(ThreadTest, WaitTimesOutWhileTheThreadRuns) {
  Event gate(true, false);
  auto thread = Thread::Start([&]() -> DWORD {
    gate.Wait(INFINITE);
    return 5;
  });
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(thread->IsRunning());
  // Until the function has returned there is no exit code, and this marker stands in its place.
  EXPECT_EQ(thread->ExitCode(), STILL_ACTIVE);
  EXPECT_EQ(thread->Wait(0), WaitResult::Timeout);
  {
    FakeClock fake;
    ScopedClock installed(fake);
    EXPECT_EQ(thread->Wait(30000), WaitResult::Timeout);
  }
  gate.Set();
  EXPECT_EQ(thread->Wait(INFINITE), WaitResult::Signaled);
  EXPECT_EQ(thread->ExitCode(), 5u);
}

TEST(ThreadTest, KnowsWhenItIsTheCallingThread) {
  Event go(true, false);
  std::atomic<Thread*> self{nullptr};
  std::atomic<int> answers{0};
  auto thread = Thread::Start([&]() -> DWORD {
    // The handle exists only once Start has returned. The thread waits here until its pointer is
    // stored; without that it could read null.
    go.Wait(INFINITE);
    Thread* handle = self.load();
    if (handle->IsCurrent()) answers += 1;
    if (handle->Wait(INFINITE) == WaitResult::Failed) answers += 2;  // never waits for itself
    return 0;
  });
  ASSERT_NE(thread, nullptr);
  self = thread.get();
  go.Set();
  EXPECT_EQ(thread->Wait(INFINITE), WaitResult::Signaled);
  // Both answers add up, 1 + 2; another sum shows which one was missing.
  EXPECT_EQ(answers.load(), 3);
}

TEST(ThreadTest, AnExceptionEndsTheThreadWithAFailure) {
  // An exception leaving a thread's function would normally end the whole process, so it has to be
  // caught and turned into an exit code.
  auto thread = Thread::Start([]() -> DWORD { throw std::runtime_error("boom"); });
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->Wait(INFINITE), WaitResult::Signaled);
  EXPECT_EQ(thread->ExitCode(), E_FAIL);
}

TEST(ThreadTest, DestroyingTheHandleJoins) {
  Event gate(true, false);
  std::atomic<bool> finished{false};
  auto thread = Thread::Start([&]() -> DWORD {
    gate.Wait(INFINITE);
    finished = true;
    return 0;
  });
  ASSERT_NE(thread, nullptr);
  gate.Set();
  // No Wait comes first: the destructor itself must wait, or finished could still be false below.
  thread.reset();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(Thread::Start(nullptr), nullptr);
}

TEST(ThreadTest, ThreadIdsAreStableAndDistinct) {
  const DWORD mine = CurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(CurrentThreadId(), mine);
  auto a = Thread::Start([]() -> DWORD { return CurrentThreadId(); });
  Event hold(true, false);
  auto b = Thread::Start([&]() -> DWORD {
    hold.Wait(INFINITE);
    return CurrentThreadId();
  });
  ASSERT_TRUE(a && b);
  a->Wait(INFINITE);
  // The exit code carries the id as the thread saw it, to be compared with the one the handle
  // tells.
  EXPECT_EQ(a->ExitCode(), a->Id());
  EXPECT_NE(a->Id(), b->Id());  // b still lives while a is compared
  hold.Set();
  b->Wait(INFINITE);
  EXPECT_EQ(b->ExitCode(), b->Id());
}
