#pragma once
// A recursive pthread mutex, private or process-shared, with Windows-style waits: the lock
// behind Mutex (named ones live in shared memory) and CriticalSection.
#include <pthread.h>

#include "platform/Sync.h"

namespace plat {

// Sets up a recursive, robust mutex in place (process-shared when asked). False on failure.
bool InitRecursiveLock(pthread_mutex_t* mutex, bool processShared);
// Waits as the clock rules of platform/Clock.h say. A lock whose owner thread ended while
// holding it is taken over (Windows answers an abandoned mutex the same way, as acquired).
WaitResult AcquireRecursiveLock(pthread_mutex_t* mutex, DWORD timeoutMs);
// False when the calling thread does not hold the lock.
bool ReleaseRecursiveLock(pthread_mutex_t* mutex);

}  // namespace plat
