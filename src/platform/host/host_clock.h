// The host's monotonic clock, the one time source of the platform's own
// intervals (host I/O pacing, hang-up checks, screen refresh, drains), and
// its local wall clock, where the emulated clock starts by default.
// Tests replace it to step time instead of sleeping past an interval.
#pragma once

#include <cstdint>

// Microseconds of CLOCK_MONOTONIC, or of the clock a test installed.
std::int64_t MonotonicMicros();

// The host's wall clock in local time: microseconds since the epoch, moved
// by the time zone's offset from UTC now.
std::int64_t LocalWallMicros();

// Installs `now` as the clock (nullptr puts the host's back).
void SetMonotonicClockForTests(std::int64_t (*now)());
// A test's clock is installed: shortcuts past the host's clock must not be taken.
bool MonotonicClockReplaced();
