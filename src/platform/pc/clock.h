// The emulated PC's clock: a local date and time running at real speed from
// a start value (or the host's local time), and the BIOS timer ticks counted
// from its midnight.
#pragma once

#include <cstdint>
#include <optional>

// Starts the clock at the given local time (seconds since the epoch as in
// HostSettings::clock_start), running at real speed; without a value it
// follows the host's local time. The runtime does this at start.
void StartEmulatedClock(std::optional<std::int64_t> local_start);

// Local time of the clock, microseconds since the epoch (as if local were UTC).
std::int64_t ClockLocalMicros();

// BIOS clock ticks since midnight of the clock (the count at 0040:006C),
// 1193180 / 65536 per second, restarting at midnight. A clock read: devices
// are serviced first.
std::int32_t BiosTickCount();
// Microseconds until the BIOS tick count next changes (at least 1).
std::int64_t MicrosToNextBiosTick();
inline constexpr std::int32_t kTicksPerDay = 1573040;

// The programmable timer's input clock, which also drives the speaker.
inline constexpr std::int64_t kPitHertz = 1193180;
