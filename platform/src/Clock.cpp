/*
 * Supplies the process-wide time source and converts between timespec and FILETIME ticks of 100
 * ns. Callers reach the time through Clock(), which gives the clock set with SetClock or, while
 * none is set, the real one. FakeClock's sleep returns at once and just moves its time on, and
 * ScopedClock swaps a clock in for the length of a scope. CurrentFileTime reads the system's wall
 * clock directly, so a clock set here does not change it.
 */
#include "platform/Clock.h"

#include <atomic>
#include <cerrno>

namespace plat {

namespace {

class CRealClock : public IClock {
 public:
  uint64_t NowMs() override {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  }
  void SleepMs(DWORD ms) override {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep leaves the unslept time in left when a signal interrupts it, so the loop sleeps
    // just the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
  bool WaitsInRealTime() const override { return true; }
};

CRealClock g_realClock;
std::atomic<IClock*> g_clock{nullptr};

constexpr uint64_t kTicksPerSecond = 10000000u;

}  // namespace

IClock& RealClock() { return g_realClock; }

IClock& Clock() {
  IClock* clock = g_clock.load(std::memory_order_acquire);
  return clock ? *clock : g_realClock;
}

void SetClock(IClock* clock) { g_clock.store(clock, std::memory_order_release); }

uint64_t FakeClock::NowMs() { return m_now.load(); }

void FakeClock::SleepMs(DWORD ms) {
  m_slept += ms;
  m_now += ms;
}

void FakeClock::Advance(uint64_t ms) { m_now += ms; }

// Keeps the raw pointer set before, null included, so nested scopes must end in reverse order.
ScopedClock::ScopedClock(IClock& clock) : m_previous(g_clock.load()) { SetClock(&clock); }

ScopedClock::~ScopedClock() { SetClock(m_previous); }

uint64_t TimespecToFileTime(const timespec& ts) {
  // Seconds relative to 1601, kept signed so that times before 1970 convert too.
  const int64_t unixEpochSeconds = static_cast<int64_t>(kFileTimeUnixEpoch / kTicksPerSecond);
  int64_t seconds = static_cast<int64_t>(ts.tv_sec);
  int64_t nanoseconds = ts.tv_nsec;
  seconds += nanoseconds / 1000000000;
  nanoseconds %= 1000000000;
  // Division truncates towards zero, so -1 ns leaves a negative rest; it becomes 999999999 ns of
  // the second before.
  if (nanoseconds < 0) {
    nanoseconds += 1000000000;
    --seconds;
  }
  if (seconds < -unixEpochSeconds) return 0;
  uint64_t since1601 = static_cast<uint64_t>(seconds + unixEpochSeconds);
  if (since1601 > (UINT64_MAX - kTicksPerSecond) / kTicksPerSecond) return UINT64_MAX;
  return since1601 * kTicksPerSecond + static_cast<uint64_t>(nanoseconds) / 100u;
}

timespec FileTimeToTimespec(uint64_t fileTime) {
  const int64_t unixEpochSeconds = static_cast<int64_t>(kFileTimeUnixEpoch / kTicksPerSecond);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(fileTime / kTicksPerSecond) - unixEpochSeconds);
  ts.tv_nsec = static_cast<long>((fileTime % kTicksPerSecond) * 100u);
  return ts;
}

uint64_t CurrentFileTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return TimespecToFileTime(now);
}

}  // namespace plat
