// A caller who stops reading while the UART driver waits for its
// transmitter, in the handler (XOFF) or with interrupts off (a break): the
// door sleeps until the line takes bytes again, and SIGTERM still ends it
// with 143. Through a door process of its own and a caller on a socket.
#include <gtest/gtest.h>

#include "port/stalled_uart_door.h"

namespace {

using stalled::Stall;
using stalled::ThreadUsage;

struct StallCase {
  const char* name;
  Stall stall;
};

class StalledCaller : public ::testing::TestWithParam<StallCase> {};

// The door's main thread neither ran nor woke while it was looked at. A door
// that spins uses CPU time, one that wakes on a timer makes context switches;
// one that sleeps does neither, however long it is looked at.
bool Flat(const ThreadUsage& before, const ThreadUsage& after) {
  return after.state == 'S' && before.cpu_ticks == after.cpu_ticks &&
         before.wakeups == after.wakeups;
}

TEST_P(StalledCaller, TheDoorSleepsAndEndsOnSigterm) {
  stalled::StalledDoor door(GetParam().stall);
  ASSERT_TRUE(door.WaitUntilOutputBacksUp());
  if (GetParam().stall == Stall::kXoffFromTheHandler) door.Flood();
  // The door settles into its wait once it has taken what the line brought;
  // from then on it stays asleep for a whole look of a second.
  bool asleep = false;
  ThreadUsage last = stalled::UsageOf(door.Pid());
  for (int look = 0; look < 30 && !asleep; ++look) {
    poll(nullptr, 0, 1000);
    const ThreadUsage now = stalled::UsageOf(door.Pid());
    asleep = Flat(last, now);
    last = now;
  }
  EXPECT_TRUE(asleep) << "state " << last.state << ", " << last.cpu_ticks << " CPU ticks, "
                      << last.wakeups << " wake-ups";
  EXPECT_EQ(door.Terminate(), 143);
}

INSTANTIATE_TEST_SUITE_P(Waits, StalledCaller,
                         ::testing::Values(StallCase{"XoffFromTheHandler",
                                                     Stall::kXoffFromTheHandler},
                                           StallCase{"Break", Stall::kBreak}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
