#pragma once
// A recursive pthread mutex, private or process-shared, with Windows-style waits: the lock
// behind Mutex (named ones live in shared memory) and CriticalSection.
#include <pthread.h>

#include "platform/Sync.h"

namespace plat {

// Sets up a recursive mutex in place (process-shared when asked). False on failure. Not
// robust on purpose: a robust mutex sits on its owner thread's list, and memory freed or
// unmapped while on that list would be written to by later lock calls of that thread.
bool InitRecursiveLock(pthread_mutex_t* mutex, bool processShared);
// Waits as the clock rules of platform/Clock.h say.
WaitResult AcquireRecursiveLock(pthread_mutex_t* mutex, DWORD timeoutMs);
// False when the calling thread does not hold the lock.
bool ReleaseRecursiveLock(pthread_mutex_t* mutex);

}  // namespace plat
