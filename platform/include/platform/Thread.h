#pragma once
// Waitable threads. There is no forced thread end: owners join and log a time-out.
#include <functional>
#include <memory>

#include "platform/Sync.h"
#include "platform/Types.h"

namespace plat {

// Small nonzero number, unique within the process while the thread lives, and the same in
// every module (the kernel's thread id).
DWORD CurrentThreadId();
constexpr DWORD STILL_ACTIVE = 259;

class Thread {
 public:
  // Starts fn on a new thread; nullptr when the thread cannot be created. Id() is valid when
  // Start returns. An exception leaving fn ends the thread with exit code E_FAIL.
  static std::unique_ptr<Thread> Start(std::function<DWORD()> fn);
  ~Thread();  // joins when still joinable (never detaches a running thread silently)
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  DWORD Id() const;
  bool IsRunning() const;                          // a wait of 0 would not succeed
  WaitResult Wait(DWORD timeoutMs = INFINITE);     // Signaled once the thread has ended (Failed on itself)
  DWORD ExitCode() const;                          // valid after the thread ended, STILL_ACTIVE before
  bool IsCurrent() const;                          // called on this thread itself

 private:
  Thread();
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace plat
