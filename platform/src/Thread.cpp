#include "platform/Thread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace plat {

DWORD CurrentThreadId() {
  // The kernel's thread id: the same in every module of the process, nonzero, and unique
  // while the thread lives.
  thread_local const DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

struct Thread::Impl {
  std::thread thread;
  Event started{true, false};
  Event ended{true, false};
  std::atomic<DWORD> id{0};
  std::atomic<DWORD> exitCode{STILL_ACTIVE};
};

Thread::Thread() : m_impl(std::make_shared<Impl>()) {}

std::unique_ptr<Thread> Thread::Start(std::function<DWORD()> fn) {
  if (!fn) return nullptr;
  std::unique_ptr<Thread> handle(new Thread());
  std::shared_ptr<Impl> impl = handle->m_impl;
  try {
    impl->thread = std::thread([impl, fn = std::move(fn)]() mutable {
      impl->id = CurrentThreadId();
      impl->started.Set();
      DWORD code = 0;
      try {
        code = fn();
      } catch (...) {
        // Nothing may leave a thread; the owner sees the failure in the exit code.
        code = E_FAIL;
      }
      fn = nullptr;  // whatever the function holds goes before the thread counts as ended
      impl->exitCode = code;
      impl->ended.Set();
    });
  } catch (const std::system_error&) {
    return nullptr;
  }
  // Id() is valid as soon as Start returns.
  impl->started.Wait(INFINITE);
  return handle;
}

Thread::~Thread() {
  if (!m_impl->thread.joinable()) return;
  if (IsCurrent()) {
    // A thread cannot join itself: it is ending anyway, and its state outlives this handle.
    m_impl->thread.detach();
  } else {
    m_impl->thread.join();
  }
}

DWORD Thread::Id() const { return m_impl->id; }

bool Thread::IsRunning() const { return !m_impl->ended.IsSet(); }

WaitResult Thread::Wait(DWORD timeoutMs) {
  if (IsCurrent()) return timeoutMs == 0 ? WaitResult::Timeout : WaitResult::Failed;  // would wait forever
  return m_impl->ended.Wait(timeoutMs);
}

DWORD Thread::ExitCode() const { return m_impl->exitCode; }

bool Thread::IsCurrent() const { return m_impl->id == CurrentThreadId(); }

}  // namespace plat
