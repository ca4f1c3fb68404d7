// The caller's minutes left, from the run values and the emulated clock.
#include "door_data/kit_run_values.h"

#include <gtest/gtest.h>

#include "kit_fixture.h"

namespace {

using TimeLeftTest = door_test::KitFixture;

TEST_F(TimeLeftTest, TimeLeftNowCountsWholeClockMinutes) {
  struct Case {
    int start_hour, start_minute, start_second;
    std::int16_t at_start;
    int hour, minute;
    std::int16_t expected;
  };
  const Case cases[] = {
      {10, 59, 0, 30, 11, 1, 28},
      {10, 59, 59, 30, 11, 0, 29},  // seconds play no part
      {10, 0, 0, 30, 10, 0, 30},
      {23, 58, 0, 10, 0, 3, 5},  // past midnight
      {22, 58, 0, 10, 0, 3, -55},
      {10, 30, 0, -32768, 10, 31, 32767},  // modulo 65,536
      {10, 31, 0, 32767, 10, 30, -32768},
      {12, 0, 0, 0, 11, 0, -1380},  // an earlier hour counts as the next day
  };
  for (const auto& c : cases) {
    Kit.TimeLeftAtStart = c.at_start;
    Kit.DoorStartTime =
        DosTime{static_cast<std::uint8_t>(c.start_hour), static_cast<std::uint8_t>(c.start_minute),
                static_cast<std::uint8_t>(c.start_second), 0};
    SetClock(c.hour, c.minute);
    EXPECT_EQ(TimeLeftNow(), c.expected)
        << c.start_hour << ":" << c.start_minute << " " << c.hour << ":" << c.minute;
  }
}

}  // namespace
