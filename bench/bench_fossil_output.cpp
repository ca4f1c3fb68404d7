// Caller output throughput: lines of bulletin text through CallerWrite, the
// FOSSIL port driver, the resident FOSSIL and the TCP attachment to a peer on
// 127.0.0.1, against the same lines written to a TCP socket with one write()
// each; in one run, with the ratio and the CPU time per byte printed.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bbs_fixture.h"
#include "caller_text/caller_output.h"
#include "door_data/kit_run_values.h"
#include "platform/pc/machine.h"
#include "platform/runtime.h"
#include "port/fossil_driver.h"
#include "port/port_interface.h"

namespace {

constexpr int kLinesPerIteration = 2000;

// Bulletin-like text without the characters the code expanders act on.
const std::vector<std::string>& Lines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> v;
    for (int n = 0; n < kLinesPerIteration; ++n) {
      // Appended piece by piece: GCC 12 at -O3 takes a literal + temporary for
      // an overlapping copy.
      std::string line = " ";
      line += std::to_string(n + 1);
      line += ". CALLER NUMBER ";
      line += std::to_string(n);
      while (line.size() < static_cast<std::size_t>(40 + n % 39))
        line += static_cast<char>('A' + (line.size() + n) % 26);
      v.push_back(line + "\r\n");
    }
    return v;
  }();
  return lines;
}

std::size_t BytesPerIteration() {
  std::size_t n = 0;
  for (const std::string& line : Lines()) n += line.size();
  return n;
}

double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// A caller that reads as fast as it can on one connection.
class Sink {
 public:
  Sink() {
    listener_ = test_support::ListenOnLoopback(port_);
    reader_ = std::thread([this] {
      const int fd = accept(listener_, nullptr, nullptr);
      char buffer[65536];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) received_ += static_cast<std::size_t>(n);
      close(fd);
    });
  }
  ~Sink() {
    close(listener_);
    reader_.join();
  }
  int Port() const { return port_; }
  std::size_t Received() const { return received_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread reader_;
  std::atomic<std::size_t> received_{0};
};

struct Result {
  double bytes_per_second = 0;
  double cpu_ns_per_byte = 0;
};
Result caller_write_result, plain_write_result;

void Report(benchmark::State& state, Result& result, double wall, double cpu) {
  const double bytes =
      static_cast<double>(BytesPerIteration()) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  result.bytes_per_second = bytes / wall;
  result.cpu_ns_per_byte = cpu * 1e9 / bytes;
  state.counters["cpu_ns_per_byte"] = result.cpu_ns_per_byte;
}

double WallSeconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

void BM_CallerWriteThroughFossil(benchmark::State& state) {
  Sink sink;
  HostSettings settings;
  settings.screen = ScreenPresentation::kOff;
  settings.fossil = true;
  settings.com_attachments[0] = ParseAttachmentSetting(test_support::LoopbackLine(sink.Port()));
  StartEmulatedPc(settings);
  // The caller's port as the door start-up opens it for driver 3.
  StartPortLayer();
  InstallFossilDriver();
  Kit = KitRunValues{};
  Kit.LocalMode = false;
  Kit.CarrierCheck = true;
  Kit.AnsiEnabled = true;
  PortOps.PortOpen(Kit.CallerPort, 0, ReceiveBufferSize, TransmitBufferSize);
  if (PortStatus != 0 || !PortCarrier(Kit.CallerPort)) {
    state.SkipWithError("no line to the caller");
    return;
  }
  PortSetOptions(Kit.CallerPort, 40960);
  PortSetDtr(Kit.CallerPort, true);
  PortSetRts(Kit.CallerPort, true);
  PortSetHardwareFlow(Kit.CallerPort, 4000, 500, 10);

  const double wall_start = WallSeconds(), cpu_start = ThreadCpuSeconds();
  for (auto _ : state) {
    for (const std::string& line : Lines()) CallerWrite(line);
  }
  const double wall = WallSeconds() - wall_start, cpu = ThreadCpuSeconds() - cpu_start;
  Report(state, caller_write_result, wall, cpu);

  PortOps.PortClose(Kit.CallerPort);
  Kit = KitRunValues{};
  HostSettings none;
  none.screen = ScreenPresentation::kOff;
  StartEmulatedPc(none);  // the line is closed; the sink sees the end
}

void BM_PlainSocketWrite(benchmark::State& state) {
  Sink sink;
  const int fd = test_support::ConnectToLoopback(sink.Port());
  if (fd < 0) {
    state.SkipWithError("no connection");
    return;
  }
  const double wall_start = WallSeconds(), cpu_start = ThreadCpuSeconds();
  for (auto _ : state) {
    for (const std::string& line : Lines()) {
      std::size_t at = 0;
      while (at < line.size()) {
        const ssize_t n = write(fd, line.data() + at, line.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
    }
  }
  const double wall = WallSeconds() - wall_start, cpu = ThreadCpuSeconds() - cpu_start;
  Report(state, plain_write_result, wall, cpu);
  close(fd);
}

BENCHMARK(BM_CallerWriteThroughFossil)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainSocketWrite)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (caller_write_result.bytes_per_second > 0 && plain_write_result.bytes_per_second > 0) {
    std::printf(
        "plain write() per line: %.1f MB/s, %.1f ns CPU per byte\n"
        "CallerWrite through the FOSSIL: %.1f MB/s (%.2fx plain write), %.1f ns CPU per byte "
        "(target at most 25 ns)\n",
        plain_write_result.bytes_per_second / 1e6, plain_write_result.cpu_ns_per_byte,
        caller_write_result.bytes_per_second / 1e6,
        caller_write_result.bytes_per_second / plain_write_result.bytes_per_second,
        caller_write_result.cpu_ns_per_byte);
  }
  return 0;
}
