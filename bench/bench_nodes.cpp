// 1, 10 and 100 doors at once, each a process with its own caller reading
// at 10 KB/s: their CPU time and wake-ups together, per door, and how both
// grow with the number of doors (one door's figure the median of three runs).
#include <algorithm>
#include <cstdio>

#include "paced_door.h"

namespace {

constexpr double kMeasuredSeconds = 8.0;
constexpr int kCounts[] = {1, 10, 100};

struct Figure {
  double cpu_ms_per_second = 0;  // all doors together
  double wakeups_per_door = 0;   // per second
};

Figure Measure(int doors) {
  paced::PacedRun run(doors, true);
  const paced::Steady s = paced::MeasureSteady(run, kMeasuredSeconds);
  if (!s.ok) {
    std::fprintf(stderr, "%d doors: not all connected or delivered\n", doors);
    return {};
  }
  const Figure f = {s.cpu_ns / 1e6 / s.seconds, s.wakeups / s.seconds / doors};
  std::printf(
      "%3d doors: %.0f bytes/s delivered, %.2f ms CPU/s together (%.3f per door), "
      "%.1f wake-ups/s per door\n",
      doors, s.bytes / s.seconds, f.cpu_ms_per_second, f.cpu_ms_per_second / doors,
      f.wakeups_per_door);
  return f;
}

}  // namespace

int main() {
  Figure figures[3];
  // One door's figure is small and so the noisiest: the median of three.
  Figure one_door[3];
  for (Figure& f : one_door) f = Measure(1);
  std::sort(one_door, one_door + 3, [](const Figure& a, const Figure& b) {
    return a.cpu_ms_per_second < b.cpu_ms_per_second;
  });
  figures[0] = one_door[1];
  for (int i = 1; i < 3; ++i) figures[i] = Measure(kCounts[i]);
  const double one = figures[0].cpu_ms_per_second;
  std::printf(
      "CPU of 10 doors %.1fx one, of 100 doors %.1fx one (target at most 100x); wake-ups/s per "
      "door %.1f, %.1f, %.1f\n",
      one > 0 ? figures[1].cpu_ms_per_second / one : 0,
      one > 0 ? figures[2].cpu_ms_per_second / one : 0, figures[0].wakeups_per_door,
      figures[1].wakeups_per_door, figures[2].wakeups_per_door);
  return 0;
}
