// The emulated clock: a local start time plus the time the host's monotonic
// clock says has passed since, and the BIOS tick count derived from it.
#include "platform/pc/clock.h"

#include <algorithm>

#include "platform/host/host_clock.h"
#include "platform/pc/machine.h"

namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kMicrosPerDay = 86400 * kMicrosPerSecond;
constexpr std::int64_t kPitTicksPerBiosTick = 65536;

std::optional<std::int64_t> clock_start;
std::int64_t clock_started_at_us = 0;  // monotonic time at the start

}  // namespace

void StartEmulatedClock(std::optional<std::int64_t> local_start) {
  clock_start = local_start;
  clock_started_at_us = MonotonicMicros();
}

std::int64_t ClockLocalMicros() {
  if (clock_start) {
    return *clock_start * kMicrosPerSecond + (MonotonicMicros() - clock_started_at_us);
  }
  return LocalWallMicros();
}

namespace {

std::int64_t MicrosSinceMidnight() {
  std::int64_t since_midnight = ClockLocalMicros() % kMicrosPerDay;
  return since_midnight < 0 ? since_midnight + kMicrosPerDay : since_midnight;
}

std::int64_t TicksAt(std::int64_t since_midnight) {
  return since_midnight * kPitHertz / (kPitTicksPerBiosTick * kMicrosPerSecond);
}

}  // namespace

std::int64_t MicrosToNextBiosTick() {
  const std::int64_t now = MicrosSinceMidnight();
  const std::int64_t next = TicksAt(now) + 1;
  // The first microsecond at which the count shows `next`.
  const std::int64_t at =
      (next * kPitTicksPerBiosTick * kMicrosPerSecond + kPitHertz - 1) / kPitHertz;
  return std::max<std::int64_t>(at - now, 1);
}

std::int32_t BiosTickCount() {
  ServiceInterrupts();
  NoteDeviceLook();
  NoteClockRead();
  const auto ticks = static_cast<std::int32_t>(TicksAt(MicrosSinceMidnight()));
  // The BIOS keeps the count in its data area, where programs also read it.
  PokeWord(kBiosDataSegment, kBiosTickCount, static_cast<std::uint16_t>(ticks & 0xFFFF));
  PokeWord(kBiosDataSegment, kBiosTickCount + 2, static_cast<std::uint16_t>(ticks >> 16));
  return ticks;
}
