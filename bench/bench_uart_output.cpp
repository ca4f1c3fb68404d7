// Caller output throughput: bytes through the caller path's send loop to a
// TCP peer on 127.0.0.1, by the direct UART driver (emulated 16550A, the
// kit's flow setting) and by the FOSSIL driver, and plain socket writes of
// the same bytes; in one run, with CPU time per byte and the ratios at the
// end. The two drivers run five times each, interleaved at random, and the
// ratios compare medians: a shared host's clock speed and load change during
// a run, and so weigh on both.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bbs_fixture.h"
#include "caller_text/caller_output.h"
#include "door_data/kit_run_values.h"
#include "platform/pc/machine.h"
#include "platform/runtime.h"
#include "platform/settings/host_settings.h"
#include "port/fossil_driver.h"
#include "port/port_interface.h"
#include "port/uart_driver.h"
#include "ratio_reporter.h"

namespace {

constexpr std::size_t kChunk = 64 * 1024;

// CPU time of this thread in nanoseconds, minus since.
double ThreadCpuNanoseconds(double since) {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec) - since;
}

// Platform calls that service the machine (device pollers, interrupts).
long long machine_services = 0;
void CountService() {
  ++machine_services;
}

// The far end: accepts connections and reads everything until they close.
class Sink {
 public:
  Sink() {
    fd_ = test_support::ListenOnLoopback(port_, 4);
    thread_ = std::thread([this] {
      for (;;) {
        const int conn = accept(fd_, nullptr, nullptr);
        if (conn < 0) return;
        std::thread([conn, this] {
          char buffer[65536];
          ssize_t n;
          while ((n = read(conn, buffer, sizeof buffer)) > 0) received_ += n;
          close(conn);
        }).detach();
      }
    });
  }
  int port() const { return port_; }
  int Connect() const { return test_support::ConnectToLoopback(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<long long> received_{0};
};

Sink& TheSink() {
  static Sink* sink = new Sink;  // lives to the end of the process
  return *sink;
}

const std::string& Text() {
  static const std::string text = [] {
    std::string s;
    while (s.size() < kChunk)
      s += "\x1b[0;1;33m  1. JANE CALLER              SOMEWHERE, USA     1234\r\n";
    s.resize(kChunk);
    return s;
  }();
  return text;
}

// A fresh emulated PC with COM1 connected to the sink; the resident FOSSIL
// answers only for the FOSSIL run, as with MOSSGATE_FOSSIL on and off.
void StartPc(bool fossil) {
  HostSettings settings;
  settings.screen = ScreenPresentation::kOff;
  settings.fossil = fossil;
  settings.uart = UartChipType::k16550A;
  settings.com_attachments[0] =
      ParseAttachmentSetting(test_support::LoopbackLine(TheSink().port()));
  StartEmulatedPc(settings);
  AddDevicePoller(CountService);
  StartPortLayer();
}

// Opens COM1 as the door kit does for the chosen driver.
void OpenCallerPort(bool uart) {
  if (uart) {
    InstallUartDriver();
    UartIdentify(0x3F8, false);
    if (!UartFifoEnabled(0x3F8)) UartSetFifo(0x3F8, true, 8);
  } else {
    InstallFossilDriver();
  }
  Kit.LocalMode = false;
  Kit.CarrierCheck = true;
  PortOps.PortOpen(Kit.CallerPort, 0, ReceiveBufferSize, TransmitBufferSize);
  if (!uart) PortSetOptions(Kit.CallerPort, 40960);
  PortSetDtr(Kit.CallerPort, true);
  PortSetRts(Kit.CallerPort, true);
  PortSetHardwareFlow(Kit.CallerPort, 4000, 500, 10);
}

void RunCallerPath(benchmark::State& state, bool uart) {
  StartPc(!uart);
  OpenCallerPort(uart);
  if (Kit.CallerPort == nullptr || !PortCarrier(Kit.CallerPort)) {
    state.SkipWithError("COM1 did not open with carrier");
    return;
  }
  const std::string& text = Text();
  machine_services = 0;
  const double cpu_start = ThreadCpuNanoseconds(0);
  for (auto _ : state) {
    for (const char c : text) CallerSendByte(static_cast<std::uint8_t>(c));
  }
  state.counters["services_per_byte"] =
      static_cast<double>(machine_services) / static_cast<double>(state.iterations() * text.size());
  PortDrainOutput(Kit.CallerPort, 182);
  PortOps.PortClose(Kit.CallerPort);
  const double bytes = static_cast<double>(state.iterations() * text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["cpu_ns_per_byte"] = ThreadCpuNanoseconds(cpu_start) / bytes;
}

void BM_UartDriver(benchmark::State& state) {
  RunCallerPath(state, true);
}
constexpr int kDriverRepetitions = 5;
BENCHMARK(BM_UartDriver)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(kDriverRepetitions);

void BM_FossilDriver(benchmark::State& state) {
  RunCallerPath(state, false);
}
BENCHMARK(BM_FossilDriver)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(kDriverRepetitions);

void BM_SocketWrites(benchmark::State& state) {
  const int fd = TheSink().Connect();
  const std::string& text = Text();
  const double cpu_start = ThreadCpuNanoseconds(0);
  for (auto _ : state) {
    std::size_t at = 0;
    while (at < text.size()) {
      const ssize_t n = write(fd, text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  }
  close(fd);
  const double bytes = static_cast<double>(state.iterations() * text.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["cpu_ns_per_byte"] = ThreadCpuNanoseconds(cpu_start) / bytes;
}
BENCHMARK(BM_SocketWrites)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The ratio reporter, answering the median of each benchmark's repetitions.
class MedianReporter : public RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    RatioReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto rate = run.counters.find("bytes_per_second");
      if (run.run_type == Run::RT_Iteration && run.iterations > 0 && rate != run.counters.end())
        rates_[run.run_name.function_name].push_back(rate->second.value);
    }
  }
  double MedianBytesPerSecond(const std::string& function) const {
    const auto it = rates_.find(function);
    if (it == rates_.end()) return 0;
    std::vector<double> rates = it->second;
    std::sort(rates.begin(), rates.end());
    return rates[rates.size() / 2];
  }

 private:
  std::map<std::string, std::vector<double>> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // Repetitions interleaved unless the command line says otherwise.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  Text();
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double uart = reporter.MedianBytesPerSecond("BM_UartDriver");
  const double fossil = reporter.MedianBytesPerSecond("BM_FossilDriver");
  const double socket = reporter.MedianBytesPerSecond("BM_SocketWrites");
  if (uart > 0 && fossil > 0 && socket > 0) {
    std::printf(
        "UART %.2f MB/s, FOSSIL %.2f MB/s, socket %.1f MB/s (medians); FOSSIL/UART %.2fx (target "
        "at most 2x), socket/UART %.1fx\n",
        uart / 1e6, fossil / 1e6, socket / 1e6, fossil / uart, socket / uart);
  }
  benchmark::Shutdown();
  return 0;
}
