/*
 * Checks which kind of lock CreateSyncObject picks and how SyncLock behaves on it. Contention is
 * produced with a second thread, while flags or a join fix the order of events, so no test depends
 * on timing. Guards that share a scope with DestroySyncObject are unlocked by hand before it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/Locks.h"

namespace {

struct KindCase {
  bool owner;
  bool shared;
  const char* name;
  ULONG kind;
};

TEST(LocksTest, CreateSyncObjectKinds) {
  // A null or empty name without sharing gives a critical section; either a real name or the
  // shared flag is enough for a mutex.
  const KindCase cases[] = {
      {false, false, "", kSyncCriticalSection},
      {false, false, nullptr, kSyncCriticalSection},
      {false, false, "LocksTest-named", kSyncMutex},
      {false, true, nullptr, kSyncMutex},
  };
  for (const auto& c : cases) {
    SyncObject* object = CreateSyncObject(c.owner, c.shared, c.name);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->kind, c.kind) << (c.name ? c.name : "(null)");
    EXPECT_TRUE(DestroySyncObject(object));
  }
  EXPECT_FALSE(DestroySyncObject(nullptr));
  EXPECT_FALSE(LockSyncObject(nullptr, true));
}

TEST(LocksTest, TestingAMutexHeldElsewhereDoesNotLockAndUnlocksNothing) {
  SyncObject* object = CreateSyncObject(false, true, nullptr);
  ASSERT_NE(object, nullptr);
  // The two flags form a handshake: the holder sets held once it owns the mutex and keeps it until
  // release is set, so the attempt below is sure to meet a taken lock.
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    SyncLock lock(object);
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  {
    SyncLock attempt(object, false);
    EXPECT_FALSE(attempt.Locked());
  }
  release = true;
  holder.join();
  SyncLock after(object, false);  // the holder's release worked, and the failed guard released nothing
  EXPECT_TRUE(after.Locked());
  // The guard lives to the end of the test, so it has to let go before the object is destroyed.
  after.Unlock();
  DestroySyncObject(object);
}

TEST(LocksTest, SectionIsReentrant) {
  SyncObject* object = CreateSyncObject(true, false, nullptr);  // entered at once
  ASSERT_NE(object, nullptr);
  {
    SyncLock again(object);
    EXPECT_TRUE(again.Locked());
  }
  EXPECT_TRUE(UnlockSyncObject(object));
  DestroySyncObject(object);
}

TEST(LocksTest, NamedMutexesOfOneNameAreOneLock) {
  SyncObject* a = CreateSyncObject(false, false, "LocksTest-shared");
  SyncObject* b = CreateSyncObject(false, false, "LocksTest-shared");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  SyncLock lockA(a);
  // Starts true so that only the thread's own failed attempt can make the check below pass.
  std::atomic<bool> got{true};
  std::thread other([&] {
    SyncLock lockB(b, false);
    got = lockB.Locked();
  });
  other.join();
  EXPECT_FALSE(got);
  lockA.Unlock();
  DestroySyncObject(a);
  DestroySyncObject(b);
}

}  // namespace
