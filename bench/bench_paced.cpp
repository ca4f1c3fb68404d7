// A door whose caller reads at a real line rate (1,152 bytes every 100 ms,
// about 10 KB/s), through the FOSSIL and through the UART driver: CPU time
// per delivered byte and wake-ups per second of the door, in steady state;
// and an idle door, connected and waiting for a key its caller does not
// send: its wake-ups and CPU time a second.
#include <cstdio>

#include "paced_door.h"

namespace {

constexpr double kMeasuredSeconds = 6.0;
constexpr double kTargetNsPerByte = 300;
constexpr double kTargetWakeupsPerSecond = 25;
constexpr double kIdleSeconds = 6.0;
constexpr double kTargetIdleWakeupsPerSecond = 0.5;

struct Figure {
  double ns_per_byte = 0;
  double wakeups_per_second = 0;
};

Figure Measure(bool fossil) {
  paced::PacedRun run(1, fossil);
  const paced::Steady s = paced::MeasureSteady(run, kMeasuredSeconds);
  if (!s.ok) {
    std::fprintf(stderr, "%s: the door did not deliver\n", fossil ? "FOSSIL" : "UART");
    return {};
  }
  const Figure f = {s.cpu_ns / s.bytes, s.wakeups / s.seconds};
  std::printf("%-6s %.0f bytes in %.1f s: %.0f ns CPU per byte, %.1f wake-ups/s\n",
              fossil ? "FOSSIL" : "UART", s.bytes, s.seconds, f.ns_per_byte, f.wakeups_per_second);
  return f;
}

struct IdleFigure {
  double cpu_ms_per_second = 0;
  double wakeups_per_second = 0;
};

// The idle door after it has settled into its wait.
IdleFigure MeasureIdle(bool fossil) {
  paced::PacedRun run(1, fossil, true);
  if (!run.Connected()) return {};
  timespec settle = {0, 500'000'000};
  nanosleep(&settle, nullptr);
  const paced::Usage before = run.Total();
  const double start = paced::Now();
  timespec idle = {static_cast<time_t>(kIdleSeconds), 0};
  nanosleep(&idle, nullptr);
  const double seconds = paced::Now() - start;
  const paced::Usage after = run.Total();
  const IdleFigure f = {(after.cpu_ns - before.cpu_ns) / 1e6 / seconds,
                        (after.wakeups - before.wakeups) / seconds};
  std::printf("%-6s idle %.1f s: %.3f ms CPU a second, %.2f wake-ups/s\n",
              fossil ? "FOSSIL" : "UART", seconds, f.cpu_ms_per_second, f.wakeups_per_second);
  return f;
}

}  // namespace

int main() {
  const Figure fossil = Measure(true);
  const Figure uart = Measure(false);
  std::printf(
      "paced caller: FOSSIL %.0f ns/byte %.1f wake-ups/s, UART %.0f ns/byte %.1f wake-ups/s "
      "(targets at most %.0f ns/byte, %.0f wake-ups/s)\n",
      fossil.ns_per_byte, fossil.wakeups_per_second, uart.ns_per_byte, uart.wakeups_per_second,
      kTargetNsPerByte, kTargetWakeupsPerSecond);
  const IdleFigure fossil_idle = MeasureIdle(true);
  const IdleFigure uart_idle = MeasureIdle(false);
  std::printf("idle door: FOSSIL %.2f wake-ups/s, UART %.2f wake-ups/s (target at most %.1f)\n",
              fossil_idle.wakeups_per_second, uart_idle.wakeups_per_second,
              kTargetIdleWakeupsPerSecond);
  return 0;
}
