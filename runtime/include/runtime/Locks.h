#pragma once
// Locks shared by the whole system: SyncObject (a critical section, or a mutex that may be
// named so that every module of the process shares it) with its guard SyncLock, and the
// scoped guards MutexLock and SemaphoreLock, which wait without time-out.
#include <memory>

#include "platform/Sync.h"
#include "platform/Types.h"

enum SyncObjectKind : ULONG { kSyncDestroyed = 0, kSyncCriticalSection = 1, kSyncMutex = 2 };

struct SyncObject {
  ULONG kind = kSyncDestroyed;
  std::unique_ptr<plat::Mutex> mutex;              // kind 2
  std::unique_ptr<plat::CriticalSection> section;  // kind 1
};

// Without the shared flag and with no name: a critical section, entered at once with the
// owner flag. Otherwise a mutex (named when a name is given) with the owner flag as initial
// owner. Null when it cannot be created.
SyncObject* CreateSyncObject(bool owner, bool shared, const char* name);
bool DestroySyncObject(SyncObject* object);
// Kind 1 always acquires; kind 2 waits without time-out, or only tests when wait is clear.
bool LockSyncObject(SyncObject* object, bool wait);
bool UnlockSyncObject(SyncObject* object);

class SyncLock {
 public:
  explicit SyncLock(SyncObject* object, bool wait = true) : m_object(object), m_locked(LockSyncObject(object, wait)) {}
  ~SyncLock() { Unlock(); }
  SyncLock(const SyncLock&) = delete;
  SyncLock& operator=(const SyncLock&) = delete;
  bool Locked() const { return m_locked; }
  void Unlock() {
    if (m_locked) UnlockSyncObject(m_object);
    m_locked = false;
  }

 private:
  SyncObject* m_object;  // not owned
  bool m_locked;
};

class MutexLock {
 public:
  explicit MutexLock(plat::Mutex& mutex) : m_mutex(mutex) { m_mutex.Wait(INFINITE); }
  ~MutexLock() { m_mutex.Release(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  plat::Mutex& m_mutex;
};

class SemaphoreLock {
 public:
  explicit SemaphoreLock(plat::Semaphore& semaphore) : m_semaphore(semaphore) { m_semaphore.Wait(INFINITE); }
  ~SemaphoreLock() { m_semaphore.Release(1); }
  SemaphoreLock(const SemaphoreLock&) = delete;
  SemaphoreLock& operator=(const SemaphoreLock&) = delete;

 private:
  plat::Semaphore& m_semaphore;
};
