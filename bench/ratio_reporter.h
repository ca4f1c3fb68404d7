// The console reporter of the benchmarks that end with a ratio line: it also
// keeps each benchmark's bytes per second and time per iteration, by the
// benchmark's function name. Its table is coloured on a terminal only, so a
// log or a pipe gets plain lines.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
      const std::string& name = run.run_name.function_name;
      seconds_per_iteration_[name] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
      const auto rate = run.counters.find("bytes_per_second");
      if (rate != run.counters.end()) bytes_per_second_[name] = rate->second.value;
    }
  }

  // 0 for a benchmark that did not run (filtered out, or without bytes).
  double BytesPerSecond(const std::string& function) const {
    return Find(bytes_per_second_, function);
  }
  double SecondsPerIteration(const std::string& function) const {
    return Find(seconds_per_iteration_, function);
  }

 private:
  static double Find(const std::map<std::string, double>& values, const std::string& function) {
    const auto it = values.find(function);
    return it == values.end() ? 0 : it->second;
  }

  std::map<std::string, double> bytes_per_second_;
  std::map<std::string, double> seconds_per_iteration_;
};
