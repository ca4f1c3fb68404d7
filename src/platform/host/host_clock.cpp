/*
 * Reads the host's clocks as microsecond counts; an installed test function replaces the monotonic
 * one but not the wall clock.
 */
#include "platform/host/host_clock.h"

#include <time.h>

namespace {

std::int64_t (*test_clock)() = nullptr;

}  // namespace

std::int64_t MonotonicMicros() {
  if (test_clock != nullptr) return test_clock();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::int64_t LocalWallMicros() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local;
  localtime_r(&ts.tv_sec, &local);
  // With an offset of 3600 s, UTC second 1000 becomes 4600000000.
  return (static_cast<std::int64_t>(ts.tv_sec) + local.tm_gmtoff) * 1000000 + ts.tv_nsec / 1000;
}

void SetMonotonicClockForTests(std::int64_t (*now)()) {
  test_clock = now;
}

bool MonotonicClockReplaced() {
  return test_clock != nullptr;
}
