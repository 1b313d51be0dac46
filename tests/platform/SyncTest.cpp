/*
 * Checks the events, semaphores, mutexes and critical sections of plat, first for who is let
 * through and then for how time-outs pass. Ownership belongs to a thread, so refusals are tested
 * from a second one through OnOtherThread, which turns a yes or no into an exit code of 1 or 0.
 * Waiters report through a semaphore instead of the test sleeping and hoping. Long time-outs run
 * under a FakeClock, so that they cost no real time.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

using namespace plat;

namespace {

// Starts a thread that waits on the event once and then counts itself done.
std::unique_ptr<Thread> StartWaiter(Event& event, std::atomic<int>& released, Semaphore& done) {
  // The captures refer to the caller's objects, so event, released and done must outlive the
  // thread. An exit code of 1 tells of a wait that failed.
  return Thread::Start([&]() -> DWORD {
    if (event.Wait(INFINITE) != WaitResult::Signaled) return 1;
    // Counted before the release, so that whoever has taken one from done already sees the new
    // count.
    ++released;
    done.Release();
    return 0;
  });
}

// Runs fn on another thread and answers its result.
template <class F>
DWORD OnOtherThread(F fn) {
  // Capturing fn by reference is sound because the thread is waited for before this function
  // returns.
  auto thread = Thread::Start([&]() -> DWORD { return fn() ? 1 : 0; });
  EXPECT_NE(thread, nullptr);
  // A thread that did not start answers 0 like a false result; the expectation above is what makes
  // the test fail then.
  if (!thread) return 0;
  thread->Wait(INFINITE);
  return thread->ExitCode();
}

}  // namespace

TEST(SyncTest, AutoResetEventReleasesOneWaiterPerSet) {
  // The first argument chooses manual reset, the second the initial state.
  Event event(false, false);
  Semaphore done(0, 10);
  std::atomic<int> released{0};
  auto first = StartWaiter(event, released, done);
  auto second = StartWaiter(event, released, done);
  // It does not matter whether a waiter blocks already: the event stays set until one of them
  // takes it.
  event.Set();
  ASSERT_EQ(done.Wait(INFINITE), WaitResult::Signaled);
  EXPECT_EQ(released.load(), 1);
  EXPECT_FALSE(event.IsSet());  // the Set went to one waiter; nothing left for the other
  // This Set must come after the first was used up. Two in a row would merge into one, and the
  // second waiter would never return.
  event.Set();
  ASSERT_EQ(done.Wait(INFINITE), WaitResult::Signaled);
  EXPECT_EQ(released.load(), 2);
  EXPECT_EQ(first->Wait(INFINITE), WaitResult::Signaled);
  EXPECT_EQ(second->Wait(INFINITE), WaitResult::Signaled);
  EXPECT_EQ(first->ExitCode(), 0u);
  EXPECT_EQ(second->ExitCode(), 0u);
  EXPECT_FALSE(event.IsSet());
}

TEST(SyncTest, ManualEventReleasesEveryWaiterAndStaysSet) {
  Event event(true, false);
  Semaphore done(0, 10);
  std::atomic<int> released{0};
  auto first = StartWaiter(event, released, done);
  auto second = StartWaiter(event, released, done);
  event.Set();
  ASSERT_EQ(done.Wait(INFINITE), WaitResult::Signaled);
  ASSERT_EQ(done.Wait(INFINITE), WaitResult::Signaled);
  EXPECT_EQ(released.load(), 2);
  EXPECT_TRUE(event.IsSet());
  // A successful wait does not use up a manual event; only Reset makes the next wait time out.
  EXPECT_EQ(event.Wait(0), WaitResult::Signaled);
  event.Reset();
  EXPECT_EQ(event.Wait(0), WaitResult::Timeout);
}

TEST(SyncTest, AutoResetEventWithoutWaitersStaysSetForOneWait) {
  Event event(false, true);
  EXPECT_TRUE(event.IsSet());
  EXPECT_EQ(event.Wait(0), WaitResult::Signaled);
  EXPECT_EQ(event.Wait(0), WaitResult::Timeout);
  event.Set();
  event.Set();  // setting a set event changes nothing
  EXPECT_EQ(event.Wait(0), WaitResult::Signaled);
  EXPECT_EQ(event.Wait(0), WaitResult::Timeout);
}

TEST(SyncTest, TimedWaitsFollowTheInstalledClock) {
  FakeClock fake;
  // Declared after the fake clock, so it is destroyed first and the clock is never gone while
  // still installed.
  ScopedClock installed(fake);
  const uint64_t start = fake.NowMs();
  Event event(false, false);
  Semaphore semaphore(0, 1);
  // Thirty seconds under the fake clock: a time-out at once, with the time passed.
  EXPECT_EQ(event.Wait(30000), WaitResult::Timeout);
  EXPECT_EQ(semaphore.Wait(30000), WaitResult::Timeout);
  // Two waits of 30000 ms each move the fake clock by exactly 60000 ms.
  EXPECT_EQ(fake.NowMs(), start + 60000);
  event.Set();
  EXPECT_EQ(event.Wait(30000), WaitResult::Signaled);
  EXPECT_EQ(fake.NowMs(), start + 60000);  // a signalled object does not wait
}

TEST(SyncTest, TimedWaitsUnderTheRealClockEnd) {
  Event event(true, false);
  Semaphore semaphore(0, 1);
  Mutex mutex;
  EXPECT_EQ(event.Wait(1), WaitResult::Timeout);
  EXPECT_EQ(semaphore.Wait(1), WaitResult::Timeout);
  ASSERT_EQ(mutex.Wait(INFINITE), WaitResult::Signaled);
  // The mutex has to be held by this thread and tried by another, since the owner's own wait would
  // succeed as recursion.
  EXPECT_EQ(OnOtherThread([&] { return mutex.Wait(1) == WaitResult::Timeout; }), 1u);
  EXPECT_TRUE(mutex.Release());
}

TEST(SyncTest, SemaphoreRespectsItsMaximum) {
  Semaphore semaphore(0, 2);
  // The steps run in order on one count with a maximum of 2. Releasing 1 gives 1; 2 more would
  // make 3 and is refused, as are 0 and -1; 1 more gives 2, with 1 as the previous count; the last
  // would pass the maximum.
  struct Step {
    LONG release;
    bool ok;
    LONG previous;  // expected when ok
  } steps[] = {
      {1, true, 0}, {2, false, 0}, {0, false, 0}, {-1, false, 0}, {1, true, 1}, {1, false, 0},
  };
  for (const Step& step : steps) {
    LONG previous = -99;
    EXPECT_EQ(semaphore.Release(step.release, &previous), step.ok) << step.release;
    if (step.ok) EXPECT_EQ(previous, step.previous);
    else EXPECT_EQ(previous, -99);  // a refused release changes nothing
  }
  // Exactly two waits succeed, so the refused releases added nothing.
  EXPECT_EQ(semaphore.Wait(0), WaitResult::Signaled);
  EXPECT_EQ(semaphore.Wait(0), WaitResult::Signaled);
  EXPECT_EQ(semaphore.Wait(0), WaitResult::Timeout);
  LONG previous = -1;
  EXPECT_TRUE(semaphore.Release(2, &previous));
  EXPECT_EQ(previous, 0);
}

TEST(SyncTest, SemaphoreReleaseWakesABlockedWaiter) {
  Semaphore semaphore(0, 1);
  auto waiter = Thread::Start([&]() -> DWORD { return semaphore.Wait(INFINITE) == WaitResult::Signaled ? 0 : 1; });
  ASSERT_NE(waiter, nullptr);
  // If the waiter does not block yet, the count is kept for it and its wait passes at once.
  EXPECT_TRUE(semaphore.Release());
  EXPECT_EQ(waiter->Wait(INFINITE), WaitResult::Signaled);
  EXPECT_EQ(waiter->ExitCode(), 0u);
  // The waiter used up the single count, so nothing is left.
  EXPECT_EQ(semaphore.Wait(0), WaitResult::Timeout);
}

TEST(SyncTest, MutexIsRecursiveAndOnlyItsOwnerReleasesIt) {
  Mutex mutex;
  ASSERT_EQ(mutex.Wait(INFINITE), WaitResult::Signaled);
  ASSERT_EQ(mutex.Wait(0), WaitResult::Signaled);  // recursion
  EXPECT_EQ(OnOtherThread([&] { return mutex.Release(); }), 0u);
  EXPECT_EQ(OnOtherThread([&] { return mutex.Wait(0) == WaitResult::Timeout; }), 1u);
  // The mutex was taken twice, so the first release only lowers the depth and the second sets it
  // free.
  EXPECT_TRUE(mutex.Release());
  EXPECT_EQ(OnOtherThread([&] { return mutex.Wait(0) == WaitResult::Timeout; }), 1u);  // still held once
  EXPECT_TRUE(mutex.Release());
  EXPECT_FALSE(mutex.Release());  // not held any more
  // The other thread must release what it took before it ends, as no other thread can do it.
  EXPECT_EQ(OnOtherThread([&] { return mutex.Wait(0) == WaitResult::Signaled && mutex.Release(); }), 1u);

  // Constructed as owned: this thread holds it once without a wait.
  Mutex owned(true);
  EXPECT_EQ(OnOtherThread([&] { return owned.Wait(0) == WaitResult::Timeout; }), 1u);
  EXPECT_TRUE(owned.Release());
}

TEST(SyncTest, NamedMutexesOfTheSameNameAreOneLock) {
  auto first = Mutex::OpenNamed("~BOMMN_synctest");
  auto second = Mutex::OpenNamed("~BOMMN_synctest");
  auto other = Mutex::OpenNamed("~BOMMN_synctest_other");
  ASSERT_TRUE(first && second && other);
  ASSERT_EQ(first->Wait(INFINITE), WaitResult::Signaled);
  EXPECT_EQ(OnOtherThread([&] { return second->Wait(0) == WaitResult::Timeout; }), 1u);
  // The lambda answers true when the release is refused, hence the 1.
  EXPECT_EQ(OnOtherThread([&] { return !second->Release(); }), 1u);
  // A name that merely begins the same way is a separate lock.
  EXPECT_EQ(OnOtherThread([&] { return other->Wait(0) == WaitResult::Signaled && other->Release(); }), 1u);
  {
    FakeClock fake;
    ScopedClock installed(fake);
    EXPECT_EQ(OnOtherThread([&] { return second->Wait(5000) == WaitResult::Timeout; }), 1u);
    // The wait on a named mutex has to sleep through the installed clock for exactly the time
    // asked, even on another thread.
    EXPECT_EQ(fake.SleptMs(), 5000u);
  }
  EXPECT_EQ(second->Wait(0), WaitResult::Signaled);  // the owner itself recurses through either view
  EXPECT_TRUE(second->Release());
  EXPECT_TRUE(first->Release());
  EXPECT_EQ(OnOtherThread([&] { return second->Wait(0) == WaitResult::Signaled && second->Release(); }), 1u);
}

TEST(SyncTest, NamedMutexSegmentIsPrivateAndGoesWithItsLastUser) {
  const std::string name = "Global\\Tallowmere/lock";
  const std::string path = "/dev/shm" + Mutex::SegmentName(name);
  // The search starts at 1 to pass over the leading slash; a slash further in would not make a
  // single file name under /dev/shm.
  EXPECT_EQ(Mutex::SegmentName(name).find('/', 1), std::string::npos);
  struct stat st{};
  {
    auto mutex = Mutex::OpenNamed(name);
    ASSERT_NE(mutex, nullptr);
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto again = Mutex::OpenNamed(name);
    ASSERT_NE(again, nullptr);
  }
  // Both handles were closed at the end of the block, and the segment's file must have gone with
  // the second.
  EXPECT_NE(stat(path.c_str(), &st), 0);
  const std::string longName(400, 'x');
  EXPECT_LE(Mutex::SegmentName(longName).size(), 255u);
  // The names differ only in their 401st character. Simply cutting them to the permitted length
  // would turn two locks into one.
  EXPECT_NE(Mutex::SegmentName(longName), Mutex::SegmentName(longName + "y"));
  EXPECT_NE(Mutex::OpenNamed(longName), nullptr);
}

TEST(SyncTest, NamedMutexInitialOwnerOnlyWhenCreated) {
  auto creator = Mutex::OpenNamed("owner-test", true);
  ASSERT_NE(creator, nullptr);
  EXPECT_EQ(OnOtherThread([&] {
              auto opener = Mutex::OpenNamed("owner-test", true);
              // The mutex exists already: the opener does not own it and cannot take it.
              return opener && !opener->Release() && opener->Wait(0) == WaitResult::Timeout;
            }),
            1u);
  // The creator holds it once: asking for initial ownership counts as one wait, so a second
  // release is refused.
  EXPECT_TRUE(creator->Release());
  EXPECT_FALSE(creator->Release());
}

TEST(SyncTest, CriticalSectionIsRecursiveAndExclusive) {
  CriticalSection section;
  section.Enter();
  EXPECT_TRUE(section.TryEnter());
  EXPECT_EQ(OnOtherThread([&] { return section.TryEnter(); }), 0u);
  section.Leave();
  EXPECT_EQ(OnOtherThread([&] { return section.TryEnter(); }), 0u);
  section.Leave();
  // Entering and leaving happen on the same thread, so the section is free again for the guard
  // below.
  EXPECT_EQ(OnOtherThread([&] {
              bool entered = section.TryEnter();
              if (entered) section.Leave();
              return entered;
            }),
            1u);
  {
    // The guard calls lock and unlock, so the class must keep these beside Enter and Leave.
    std::lock_guard<CriticalSection> guard(section);
    EXPECT_EQ(OnOtherThread([&] { return section.TryEnter(); }), 0u);
  }
}
