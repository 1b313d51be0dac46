#pragma once
// The one timed wait behind Event, Semaphore and Thread: waits on a condition variable
// until ready() holds, following the clock rules described in platform/Clock.h.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Sync.h"

namespace plat {

// Called and returning with lock held; ready is evaluated only under the lock.
template <class Ready>
WaitResult WaitUntilReady(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, DWORD timeoutMs,
                          Ready ready) {
  if (ready()) return WaitResult::Signaled;
  if (timeoutMs == 0) return WaitResult::Timeout;
  if (timeoutMs == INFINITE) {
    cv.wait(lock, ready);
    return WaitResult::Signaled;
  }
  IClock& clock = Clock();
  if (!clock.WaitsInRealTime()) {
    // A test clock: the time passes at once instead of being waited for.
    lock.unlock();
    clock.SleepMs(timeoutMs);
    lock.lock();
    return ready() ? WaitResult::Signaled : WaitResult::Timeout;
  }
  const uint64_t deadline = clock.NowMs() + timeoutMs;
  for (;;) {
    const uint64_t now = clock.NowMs();
    if (now >= deadline) return ready() ? WaitResult::Signaled : WaitResult::Timeout;
    cv.wait_for(lock, std::chrono::milliseconds(deadline - now));
    if (ready()) return WaitResult::Signaled;
  }
}

}  // namespace plat
