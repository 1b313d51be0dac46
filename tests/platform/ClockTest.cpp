/*
 * Checks the conversion between timespec and 100 ns FILETIME counts, and the replaceable clock
 * that NowMs and Sleep go through. The clock is shared by the whole process, so the second test
 * puts the real one back before it ends.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"

using namespace plat;

TEST(ClockTest, FileTimeKnownValuesAndRoundTrip) {
  EXPECT_EQ(TimespecToFileTime(timespec{0, 0}), 116444736000000000ull);
  EXPECT_EQ(kFileTimeUnixEpoch, 116444736000000000ull);
  struct Case {
    timespec ts;
    uint64_t fileTime;
  } cases[] = {
      {{1, 0}, 116444736010000000ull},
      {{0, 100}, 116444736000000001ull},
      {{-1, 0}, 116444735990000000ull},                 // 1969
      {{-11644473600, 0}, 0ull},                        // 1601-01-01
      {{1700000000, 123456700}, 133444736001234567ull},
  };
  // The last row: 1700000000 s are 17000000000000000 ticks, 123456700 ns are 1234567, and both are
  // added to the epoch's 116444736000000000.
  for (const Case& c : cases) {
    EXPECT_EQ(TimespecToFileTime(c.ts), c.fileTime) << c.ts.tv_sec;
    timespec back = FileTimeToTimespec(c.fileTime);
    EXPECT_EQ(back.tv_sec, c.ts.tv_sec);
    EXPECT_EQ(back.tv_nsec, c.ts.tv_nsec);
  }
  EXPECT_EQ(TimespecToFileTime(timespec{0, 199}), 116444736000000001ull);  // below 100 ns dropped
  EXPECT_EQ(TimespecToFileTime(timespec{-11644473601, 0}), 0ull);          // before 1601
  EXPECT_GT(CurrentFileTime(), 132223104000000000ull);                    // after 2020
}

TEST(ClockTest, FakeClockAdvancesInsteadOfSleeping) {
  IClock& real = Clock();
  EXPECT_TRUE(real.WaitsInRealTime());
  const uint64_t before = NowMs();
  {
    FakeClock fake;
    // Declared after fake and so destroyed before it: the installed clock never outlives its
    // object.
    ScopedClock installed(fake);
    EXPECT_EQ(&Clock(), &fake);
    EXPECT_FALSE(fake.WaitsInRealTime());
    const uint64_t start = NowMs();
    Sleep(3600000);  // an hour, at once
    EXPECT_EQ(NowMs(), start + 3600000);
    fake.Advance(5);
    EXPECT_EQ(NowMs(), start + 3600005);
    // Advance moves the time but does not count as sleep.
    EXPECT_EQ(fake.SleptMs(), 3600000u);
  }
  EXPECT_EQ(&Clock(), &real);
  EXPECT_GE(NowMs(), before);
  FakeClock other;
  SetClock(&other);
  EXPECT_EQ(&Clock(), &other);
  SetClock(nullptr);
  EXPECT_EQ(&Clock(), &RealClock());
}
