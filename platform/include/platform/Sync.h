#pragma once
// Synchronisation objects with Windows semantics, on std and pthread.
// Waits take milliseconds (INFINITE for none) and go through the injectable clock for
// time-outs other than 0 and INFINITE.
#include <memory>
#include <string>

#include "platform/Types.h"

namespace plat {

enum class WaitResult { Signaled, Timeout, Failed };

// Auto-reset (one waiter released per Set, then reset) or manual-reset event. A Set of an
// auto-reset event while threads wait hands the release to one of them at once, so two Sets
// release two waiters; with nobody waiting the event stays set for the next Wait.
class Event {
 public:
  Event(bool manualReset, bool initiallySet);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  void Set();
  void Reset();
  WaitResult Wait(DWORD timeoutMs = INFINITE);
  bool IsSet() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Counting semaphore with a maximum; Release beyond the maximum fails and changes nothing.
// A maximum below 1 is taken as 1 and the initial count is held within 0 and the maximum.
class Semaphore {
 public:
  Semaphore(LONG initialCount, LONG maximumCount);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  WaitResult Wait(DWORD timeoutMs = INFINITE);
  bool Release(LONG count = 1, LONG* previous = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Recursive mutex. A named one is shared by every module of the process that opens the
// same name (it lives in POSIX shared memory named after the name and the process id,
// mode 0600, as a process-shared recursive pthread mutex). As on Windows, initiallyOwned
// of OpenNamed takes effect only when the call creates the mutex. Unlike Windows, a mutex
// whose owner thread ended without releasing it stays owned (owners release through guards).
class Mutex {
 public:
  // Unnamed mutex, private to its owner.
  explicit Mutex(bool initiallyOwned = false);
  // Named mutex: created, or opened when it exists already in this process.
  static std::unique_ptr<Mutex> OpenNamed(const std::string& name, bool initiallyOwned = false);
  // The shared-memory segment that holds the named mutex "name" in this process.
  static std::string SegmentName(const std::string& name);
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  WaitResult Wait(DWORD timeoutMs = INFINITE);  // acquire
  bool Release();                                // false when this thread does not own it
  // std::lock_guard compatibility.
  void lock() { Wait(INFINITE); }
  void unlock() { Release(); }
  bool try_lock() { return Wait(0) == WaitResult::Signaled; }

 private:
  struct NamedTag {};
  explicit Mutex(NamedTag);
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

// Critical section: recursive, private to the process.
class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void Enter();
  bool TryEnter();
  void Leave();
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace plat
