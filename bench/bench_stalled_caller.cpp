// A door on the UART driver whose caller stops reading while the driver
// waits for its transmitter (XOFF sent from the interrupt handler, a break
// sent with interrupts off): the CPU time and wake-ups of the door's main
// thread a second while it waits, the median of three runs each.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "median.h"
#include "port/stalled_uart_door.h"

namespace {

constexpr int kRuns = 3;
constexpr int kSettleSeconds = 1;
constexpr int kLookSeconds = 4;

struct Cost {
  double cpu_ms_per_second = -1;
  double wakeups_per_second = -1;
  int status = -1;
};

Cost RunOnce(stalled::Stall stall) {
  Cost cost;
  stalled::StalledDoor door(stall);
  if (!door.WaitUntilOutputBacksUp()) return cost;
  if (stall == stalled::Stall::kXoffFromTheHandler) door.Flood();
  sleep(kSettleSeconds);
  const stalled::ThreadUsage before = stalled::UsageOf(door.Pid());
  sleep(kLookSeconds);
  const stalled::ThreadUsage after = stalled::UsageOf(door.Pid());
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  cost.cpu_ms_per_second =
      static_cast<double>(after.cpu_ticks - before.cpu_ticks) * tick_ms / kLookSeconds;
  cost.wakeups_per_second = static_cast<double>(after.wakeups - before.wakeups) / kLookSeconds;
  cost.status = door.Terminate();
  return cost;
}

}  // namespace

int main() {
  struct Case {
    const char* name;
    stalled::Stall stall;
  };
  for (const Case c : {Case{"XOFF from the handler", stalled::Stall::kXoffFromTheHandler},
                       Case{"break, interrupts off", stalled::Stall::kBreak}}) {
    std::vector<double> cpu, wakeups;
    for (int i = 0; i < kRuns; ++i) {
      const Cost cost = RunOnce(c.stall);
      std::printf("  %s run %d: %.1f ms CPU/s, %.2f wake-ups/s, SIGTERM status %d\n", c.name, i + 1,
                  cost.cpu_ms_per_second, cost.wakeups_per_second, cost.status);
      cpu.push_back(cost.cpu_ms_per_second);
      wakeups.push_back(cost.wakeups_per_second);
    }
    std::printf(
        "stalled caller, %s: %.1f ms CPU a second, %.2f wake-ups a second (target 0 and 0)\n",
        c.name, Median(cpu), Median(wakeups));
  }
  return 0;
}
