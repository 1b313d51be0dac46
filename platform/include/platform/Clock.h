#pragma once
// One injectable clock and sleeper, so that waits of seconds run in microseconds in tests.
// The clock is per module copy of the platform layer; tests install theirs in the module
// whose code they drive.
//
// Timed waits (Event, Semaphore, Mutex, Thread with a time-out other than 0 and INFINITE)
// follow the installed clock. With the real clock they block until signalled or until NowMs
// passes the deadline. With any other clock (FakeClock, or a test's own) a timed wait never
// blocks in real time: when the object is not signalled at once, the wait calls SleepMs with
// the whole time-out (a FakeClock thereby advances) and answers Timeout unless the object
// became signalled meanwhile. Waits of 0 and INFINITE behave the same under every clock.
#include <atomic>
#include <cstdint>
#include <ctime>

#include "platform/Types.h"

namespace plat {

class IClock {
 public:
  virtual ~IClock() = default;
  virtual uint64_t NowMs() = 0;        // monotonic milliseconds
  virtual void SleepMs(DWORD ms) = 0;  // a fake clock advances NowMs instead of sleeping
  // True only for the real clock: timed waits then block in real time (see above).
  virtual bool WaitsInRealTime() const { return false; }
};

IClock& Clock();                       // the installed clock (the real one by default)
void SetClock(IClock* clock);          // nullptr restores the real clock; not owned
inline uint64_t NowMs() { return Clock().NowMs(); }
inline void Sleep(DWORD ms) { Clock().SleepMs(ms); }

// The real clock: CLOCK_MONOTONIC milliseconds, and sleeps that really sleep.
IClock& RealClock();

// A fake clock for tests: SleepMs advances time at once. Safe to use from several threads.
class FakeClock : public IClock {
 public:
  uint64_t NowMs() override;
  void SleepMs(DWORD ms) override;
  void Advance(uint64_t ms);
  uint64_t SleptMs() const { return m_slept; }  // total of every SleepMs so far
 private:
  std::atomic<uint64_t> m_now = 1000000;
  std::atomic<uint64_t> m_slept = 0;
};

// Installs a clock for the lifetime of the guard and restores the previous one after.
class ScopedClock {
 public:
  explicit ScopedClock(IClock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
 private:
  IClock* m_previous;  // not owned
};

// FILETIME: 100 ns intervals since 1601-01-01 UTC. Times before 1601 give 0; sub-100 ns
// parts are dropped.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;  // 1970-01-01 00:00:00 UTC
uint64_t TimespecToFileTime(const timespec& ts);
timespec FileTimeToTimespec(uint64_t fileTime);
uint64_t CurrentFileTime();  // wall-clock time (CLOCK_REALTIME), not the injectable clock

}  // namespace plat
