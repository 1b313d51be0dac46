#pragma once
// One injectable clock and sleeper, so that waits of seconds run in microseconds in tests.
// The clock is per module copy of the platform layer; tests install theirs in the module
// whose code they drive.
#include <cstdint>
#include <ctime>

#include "platform/Types.h"

namespace plat {

class IClock {
 public:
  virtual ~IClock() = default;
  virtual uint64_t NowMs() = 0;        // monotonic milliseconds
  virtual void SleepMs(DWORD ms) = 0;  // a fake clock advances NowMs instead of sleeping
};

IClock& Clock();                       // the installed clock (the real one by default)
void SetClock(IClock* clock);          // nullptr restores the real clock; not owned
inline uint64_t NowMs() { return Clock().NowMs(); }
inline void Sleep(DWORD ms) { Clock().SleepMs(ms); }

// A fake clock for tests: SleepMs advances time at once.
class FakeClock : public IClock {
 public:
  uint64_t NowMs() override;
  void SleepMs(DWORD ms) override;
  void Advance(uint64_t ms);
 private:
  uint64_t m_now = 1000000;
};

// FILETIME: 100 ns intervals since 1601-01-01 UTC.
uint64_t TimespecToFileTime(const timespec& ts);
timespec FileTimeToTimespec(uint64_t fileTime);
uint64_t CurrentFileTime();

}  // namespace plat
