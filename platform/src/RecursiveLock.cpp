/*
 * Sets up, takes and releases a recursive pthread mutex in storage the caller provides, turning
 * pthread error codes into WaitResult. A thread that already holds the lock gets it again at once,
 * and each successful acquire needs its own release. A timed acquire first tries without blocking,
 * then waits either through the clock's SleepMs or against a monotonic deadline.
 */
#include "RecursiveLock.h"

#include <cerrno>
#include <ctime>

#include "platform/Clock.h"

namespace plat {

namespace {

// Maps a pthread result of a lock attempt; EBUSY and ETIMEDOUT mean not taken.
WaitResult LockResult(int result) {
  switch (result) {
    case 0: return WaitResult::Signaled;
    case EBUSY:
    case ETIMEDOUT: return WaitResult::Timeout;
    default: return WaitResult::Failed;
  }
}

}  // namespace

bool InitRecursiveLock(pthread_mutex_t* mutex, bool processShared) {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return false;
  bool ok = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutexattr_setpshared(&attributes, processShared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE) == 0 &&
            pthread_mutex_init(mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
  return ok;
}

WaitResult AcquireRecursiveLock(pthread_mutex_t* mutex, DWORD timeoutMs) {
  if (timeoutMs == INFINITE) return LockResult(pthread_mutex_lock(mutex));
  WaitResult first = LockResult(pthread_mutex_trylock(mutex));
  if (first != WaitResult::Timeout || timeoutMs == 0) return first;
  IClock& clock = Clock();
  // Here SleepMs takes the whole timeout and the lock gets one more try afterwards, so a release
  // partway through does not end the wait early.
  if (!clock.WaitsInRealTime()) {
    clock.SleepMs(timeoutMs);
    return LockResult(pthread_mutex_trylock(mutex));
  }
  // The real clock counts CLOCK_MONOTONIC milliseconds, the clock this wait uses.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeoutMs / 1000);
  deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
  // Carries into seconds, as tv_nsec must stay below one billion: 2500 ms added to 10.7 s gives 12
  // s and 1200000000 ns, then 13 s and 200000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  return LockResult(pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline));
}

bool ReleaseRecursiveLock(pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex) == 0; }

}  // namespace plat
