// The user file scan against a plain read of the same file: a user file of
// 200,000 records (about 356 MB) is made in a temporary directory, read once
// to warm the page cache, then scanned in-process and read in large blocks.
// Prints how much the process grew while scanning (no whole-file buffer)
// and, last, the time ratio (target: the scan within 1.1 times the plain read).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/user_file_scan.h"
#include "bbs_fixture.h"
#include "platform/runtime.h"
#include "platform/settings/host_settings.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecords = 200000;
constexpr std::size_t kBlockSize = 1 << 20;

std::string drive_c;      // the temporary directory, root of drive C
std::string user_file;    // its BBS/USERS.DAT
long rss_growth_kb = -1;  // peak resident size growth of the first scan

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void MakeUserFile() {
  std::string pattern = (fs::temp_directory_path() / "mossgate-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  drive_c = pattern;
  fs::create_directories(drive_c + "/BBS");
  user_file = drive_c + "/BBS/USERS.DAT";
  std::ofstream out(user_file, std::ios::binary);
  std::mt19937 random(1781);
  for (std::size_t i = 0; i < kRecords; ++i) {
    const std::string record = test_support::UserRecordBytes(
        {"USER NUMBER " + std::to_string(i), "SOMEWHERE ", static_cast<std::uint16_t>(random())});
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
}

std::size_t ReadInBlocks() {
  std::vector<char> block(kBlockSize);
  int fd = open(user_file.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  std::size_t total = 0;
  ssize_t n;
  while ((n = read(fd, block.data(), block.size())) > 0) total += static_cast<std::size_t>(n);
  close(fd);
  return total;
}

void BM_ScanUserFile(benchmark::State& state) {
  HostSettings settings;
  settings.drive_roots[2] = drive_c;
  settings.screen = ScreenPresentation::kOff;
  StartEmulatedPc(settings);
  for (auto _ : state) {
    long before = PeakRssKb();
    int status = RunHalting([] {
      ClearCallerTable();
      ScanUserFile();
    });
    if (rss_growth_kb < 0) rss_growth_kb = PeakRssKb() - before;
    if (status != 0) state.SkipWithError("the scan ended with a run-time error");
    benchmark::DoNotOptimize(CallerTable[0].Calls);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * kRecords * kUserRecordSize));
}
BENCHMARK(BM_ScanUserFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PlainBlockRead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ReadInBlocks());
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * kRecords * kUserRecordSize));
}
BENCHMARK(BM_PlainBlockRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MakeUserFile();
  ReadInBlocks();  // warm the page cache
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double scan = reporter.SecondsPerIteration("BM_ScanUserFile");
  const double read = reporter.SecondsPerIteration("BM_PlainBlockRead");
  if (rss_growth_kb >= 0)
    std::printf("\npeak resident growth during the scan: %ld KB (user file %zu KB)\n",
                rss_growth_kb, kRecords * kUserRecordSize / 1024);
  if (scan > 0 && read > 0)
    std::printf("scan / plain read: %.2f (target at most 1.10)\n", scan / read);
  std::error_code ec;
  fs::remove_all(drive_c, ec);
  benchmark::Shutdown();
  return 0;
}
