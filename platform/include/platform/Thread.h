#pragma once
// Waitable threads. There is no forced thread end: owners join and log a time-out.
#include <functional>
#include <memory>

#include "platform/Sync.h"
#include "platform/Types.h"

namespace plat {

DWORD CurrentThreadId();  // small nonzero number, unique within the process while the thread lives

class Thread {
 public:
  // Starts fn on a new thread; nullptr when the thread cannot be created.
  static std::unique_ptr<Thread> Start(std::function<DWORD()> fn);
  ~Thread();  // joins when still joinable (never detaches a running thread silently)
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  DWORD Id() const;
  bool IsRunning() const;                          // a wait of 0 would not succeed
  WaitResult Wait(DWORD timeoutMs = INFINITE);     // Signaled once the thread has ended
  DWORD ExitCode() const;                          // valid after the thread ended
  bool IsCurrent() const;                          // called on this thread itself

 private:
  Thread();
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace plat
