// Process services: the emulated clock (start value, date, day of week,
// BIOS ticks and midnight), delays, the command line and the environment.
#include "platform/dos/dos_services.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <vector>

#include "platform/host/host_clock.h"
#include "platform/pc/machine.h"
#include "platform/runtime.h"
#include "platform/settings/host_settings.h"
#include "test_support.h"

namespace {

using test_support::LocalSeconds;

// Checks the process services against known answers, mostly by starting the emulated clock at a
// chosen local time and reading it back as date, time and BIOS ticks. Tests that need exact times
// install SteppedClock, which returns stepped_now_us, so time passes only when a test or a wait
// source adds to it. That clock goes in before the emulated clock starts, because elapsed time is
// measured from the start. TearDown puts the host's clock back and then restarts, in that order
// for the same reason.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMachine(); }
  void TearDown() override {
    SetMonotonicClockForTests(nullptr);
    StartEmulatedClock(std::nullopt);
  }
};

TEST_F(ClockTest, StartsAtTheGivenLocalTime) {
  struct Case {
    int year, month, day, hour, minute, second;
    int day_of_week;
  };
  // Days of the week count from Sunday as 0, so Friday 2 June 1995 is 5. The other rows cover a
  // leap day, the first date DOS can represent and the last second of a year.
  const Case cases[] = {
      {1995, 6, 2, 23, 58, 0, 5},
      {2024, 2, 29, 12, 0, 0, 4},
      {1980, 1, 1, 0, 0, 0, 2},
      {2099, 12, 31, 23, 59, 59, 4},
  };
  for (const Case& c : cases) {
    StartEmulatedClock(LocalSeconds(c.year, c.month, c.day, c.hour, c.minute, c.second));
    DosDate date = GetDate();
    DosTime time = GetTime();
    EXPECT_EQ(date.year, c.year);
    EXPECT_EQ(date.month, c.month);
    EXPECT_EQ(date.day, c.day);
    EXPECT_EQ(date.day_of_week, c.day_of_week) << c.year;
    EXPECT_EQ(time.hour, c.hour);
    EXPECT_EQ(time.minute, c.minute);
    EXPECT_EQ(time.second, c.second);
  }
}

TEST_F(ClockTest, MossgateClockSetsTheEmulatedPc) {
  setenv("MOSSGATE_CLOCK", "1995-06-02T23:58:30", 1);
  HostSettings settings;
  std::string error;
  ASSERT_TRUE(ParseHostSettings(settings, error)) << error;
  // Removed as soon as it is parsed, so that later tests do not inherit the 1995 start.
  unsetenv("MOSSGATE_CLOCK");
  settings.screen = ScreenPresentation::kOff;
  StartEmulatedPc(settings);
  DosDate date = GetDate();
  DosTime time = GetTime();
  EXPECT_EQ(date.year, 1995);
  EXPECT_EQ(date.month, 6);
  EXPECT_EQ(date.day, 2);
  EXPECT_EQ(time.hour, 23);
  EXPECT_EQ(time.minute, 58);
  EXPECT_EQ(time.second, 30);
  settings.clock_start.reset();
  StartEmulatedPc(settings);
}

TEST_F(ClockTest, TicksCountFromMidnightAndAreKeptInTheBiosDataArea) {
  struct Case {
    int hour, minute, second;
    std::int32_t ticks;  // 1193180 / 65536 per second, rounded down
  };
  // One hour is 3600 * 1193180 / 65536 = 65543.3 ticks, which rounds down to 65543.
  const Case cases[] = {
      {0, 0, 0, 0},
      {1, 0, 0, 65543},
      {12, 0, 0, 786520},
      {23, 59, 59, 1573021},
  };
  for (const Case& c : cases) {
    StartEmulatedClock(LocalSeconds(2000, 1, 1, c.hour, c.minute, c.second));
    std::int32_t ticks = BiosTickCount();
    EXPECT_GE(ticks, c.ticks);
    // The host's clock keeps running between the start and the read, so up to two ticks, about
    // 0.11 s, are allowed.
    EXPECT_LE(ticks, c.ticks + 2);
    EXPECT_LT(ticks, kTicksPerDay);
    // The count is a 32-bit value kept as two words, low word first. It is read after
    // BiosTickCount, so it may be a little ahead but never behind.
    std::uint32_t stored =
        PeekWord(kBiosDataSegment, kBiosTickCount) |
        static_cast<std::uint32_t>(PeekWord(kBiosDataSegment, kBiosTickCount + 2)) << 16;
    EXPECT_GE(stored, static_cast<std::uint32_t>(ticks));
    EXPECT_LE(stored, static_cast<std::uint32_t>(ticks) + 2);
  }
}

std::int64_t stepped_now_us = 0;
std::int64_t SteppedClock() {
  return stepped_now_us;
}

// The clock runs on with the host's monotonic clock; a test steps that.
TEST_F(ClockTest, TheClockRunsOnPastMidnight) {
  stepped_now_us = 5'000'000;
  SetMonotonicClockForTests(SteppedClock);
  StartEmulatedClock(LocalSeconds(1999, 12, 31, 23, 59, 59));
  EXPECT_GT(BiosTickCount(), 1573000);
  // 23:59:59 plus 1.1 s is 0.1 s into Saturday 1 January 2000, hence day 6 and 10 hundredths.
  stepped_now_us += 1'100'000;
  DosDate date = GetDate();
  DosTime time = GetTime();
  EXPECT_EQ(date.year, 2000);
  EXPECT_EQ(date.month, 1);
  EXPECT_EQ(date.day, 1);
  EXPECT_EQ(date.day_of_week, 6);
  EXPECT_EQ(time.hour, 0);
  EXPECT_EQ(time.minute, 0);
  EXPECT_EQ(time.second, 0);
  EXPECT_EQ(time.hundredths, 10);
  EXPECT_EQ(BiosTickCount(), 1);  // restarted at midnight: 0.1 s is 1.8 ticks
}

TEST_F(ClockTest, WithoutAStartValueItIsTheHostsLocalTime) {
  StartEmulatedClock(std::nullopt);
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  DosDate date = GetDate();
  EXPECT_EQ(date.year, local.tm_year + 1900);
  EXPECT_EQ(date.day_of_week, local.tm_wday);
}

int polls = 0;
void CountPoll() {
  ++polls;
}

// A delay sleeps: one wait for its whole time, the devices served before and after.
TEST_F(ClockTest, DelayTakesItsTimeInOneWait) {
  AddDevicePoller(CountPoll);
  polls = 0;
  timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  Delay(30);
  clock_gettime(CLOCK_MONOTONIC, &after);
  // The nanosecond part may be negative and the sum still holds: from 10.990 s to 11.020 s gives
  // 1000 - 970 = 30 ms.
  double ms = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  EXPECT_GE(ms, 30.0);
  // A delay that looped over the devices until its time was up would poll far more often than
  // this.
  EXPECT_LE(polls, 3);
}

// With the platform's clock stepped by each wait, a delay waits on until the
// clock has reached its deadline, and no longer.
std::vector<std::int64_t> asked_to_wait;
std::int64_t StepTheClock(std::vector<pollfd>&) {
  stepped_now_us += 40'000;
  return stepped_now_us;  // the wait itself returns at once
}
std::int64_t NoteTheDeadline(std::vector<pollfd>&) {
  asked_to_wait.push_back(stepped_now_us);
  return kNoDeadline;
}

TEST_F(ClockTest, DelayEndsAtItsDeadlineOnThePlatformsClock) {
  stepped_now_us = 1'000'000;
  SetMonotonicClockForTests(SteppedClock);
  // Registered ahead of StepTheClock so that it records the time before each step. Its kNoDeadline
  // leaves the length of the wait to the other source.
  AddWaitSource({NoteTheDeadline, nullptr});
  AddWaitSource({StepTheClock, nullptr});
  asked_to_wait.clear();
  // The deadline is 1'000'000 + 100'000 us. Waits begin at 1'000'000, 1'040'000 and 1'080'000, and
  // the third step reaches 1'120'000, past the deadline, so no fourth wait follows.
  Delay(100);
  EXPECT_EQ(asked_to_wait, (std::vector<std::int64_t>{1'000'000, 1'040'000, 1'080'000}));
  EXPECT_EQ(stepped_now_us, 1'120'000);
}

TEST(CommandLineTest, ParametersAndTheProgramPath) {
  SetCommandLine("/opt/bbs/mossgate", {"TOP10", "-L", std::string(300, 'x')});
  EXPECT_EQ(ParamCount(), 3);
  EXPECT_EQ(ParamStr(0), "/opt/bbs/mossgate");
  EXPECT_EQ(ParamStr(1), "TOP10");
  EXPECT_EQ(ParamStr(2), "-L");
  EXPECT_EQ(ParamStr(3), std::string(255, 'x'));  // a counted string's room
  EXPECT_EQ(ParamStr(4), "");
  EXPECT_EQ(ParamStr(-1), "");
  // The command line is shared by the whole process, so these parameters are dropped for later
  // tests.
  SetCommandLine("", {});
}

TEST(EnvironmentTest, LookupOfVariables) {
  setenv("PCEXPRESS", "C:\\PCE", 1);
  EXPECT_EQ(GetEnv("PCEXPRESS"), "C:\\PCE");
  unsetenv("PCEXPRESS");
  EXPECT_EQ(GetEnv("PCEXPRESS"), "");
}

}  // namespace
