// The host's monotonic clock, the one time source of the platform's own
// intervals (host I/O pacing, hang-up checks, screen refresh, drains).
// Tests replace it to step time instead of sleeping past an interval.
#pragma once

#include <cstdint>

// Microseconds of CLOCK_MONOTONIC, or of the clock a test installed.
std::int64_t MonotonicMicros();

// Installs `now` as the clock (nullptr puts the host's back).
void SetMonotonicClockForTests(std::int64_t (*now)());
// A test's clock is installed: shortcuts past the host's clock must not be taken.
bool MonotonicClockReplaced();
