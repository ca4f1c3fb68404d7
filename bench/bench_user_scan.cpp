// The user file scan against a plain read of the same file: a user file of
// 200,000 records (about 356 MB) is made in a temporary directory, read once
// to warm the page cache, then scanned in-process and read in large blocks.
// Then the ordering case: the same 1,000,000 users (about 1.8 GB, in memory
// where the host has /dev/shm) scattered and in ascending order of calls,
// where each user enters the ranking at its top, scanned in turns so that a
// change of the machine's load falls on both. Prints how much the process grew while scanning (no
// whole-file buffer) and, last, the time ratios (targets: the scan within 1.1
// times the plain read; the ascending scan within 1.2 times the scattered).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/user_file_scan.h"
#include "bbs_fixture.h"
#include "median.h"
#include "platform/runtime.h"
#include "platform/settings/host_settings.h"
#include "ratio_reporter.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecords = 200000;
constexpr std::size_t kOrderedRecords = 1000000;
constexpr int kOrderTurns = 7;
constexpr std::size_t kBlockSize = 1 << 20;

std::string drive_c;          // the temporary directory, root of drive C
std::string ordered_drive_c;  // the ordering case's, in memory where the host has /dev/shm
std::string user_file;        // its BBS/USERS.DAT
long rss_growth_kb = -1;      // peak resident size growth of the first scan

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// users[k]: the number of the user in place k, whose calls are calls[users[k]].
void WriteUsers(const std::string& path, const std::vector<std::size_t>& users,
                const std::vector<std::uint16_t>& calls) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::size_t i : users) {
    const std::string record =
        test_support::UserRecordBytes({"USER NUMBER " + std::to_string(i), "SOMEWHERE ", calls[i]});
    out.write(record.data(), static_cast<std::streamsize>(record.size()));
  }
  out.close();
  // On the disk before the scans, so that no write-back runs beside them.
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || fsync(fd) != 0) std::abort();
  close(fd);
}

std::vector<std::uint16_t> RandomCalls(std::size_t users) {
  std::mt19937 random(1781);
  std::vector<std::uint16_t> calls(users);
  for (std::uint16_t& c : calls) c = static_cast<std::uint16_t>(random());
  return calls;
}

std::vector<std::size_t> FileOrder(std::size_t users) {
  std::vector<std::size_t> order(users);
  for (std::size_t i = 0; i < users; ++i) order[i] = i;
  return order;
}

// A new directory in parent with an empty BBS directory in it.
std::string MakeDriveC(const fs::path& parent) {
  std::string pattern = (parent / "mossgate-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  fs::create_directories(pattern + "/BBS");
  return pattern;
}

void MakeUserFile() {
  drive_c = MakeDriveC(fs::temp_directory_path());
  user_file = drive_c + "/BBS/USERS.DAT";
  WriteUsers(user_file, FileOrder(kRecords), RandomCalls(kRecords));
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

void StartScanningPc(const std::string& root) {
  HostSettings settings;
  settings.drive_roots[2] = root;
  settings.screen = ScreenPresentation::kOff;
  StartEmulatedPc(settings);
}

// The run's exit status.
int Scan() {
  const int status = RunHalting([] {
    ClearCallerTable();
    ScanUserFile();
  });
  benchmark::DoNotOptimize(CallerTable[0].Calls);
  return status;
}

void BM_ScanUserFile(benchmark::State& state) {
  StartScanningPc(drive_c);
  for (auto _ : state) {
    long before = PeakRssKb();
    if (Scan() != 0) state.SkipWithError("the scan ended with a run-time error");
    if (rss_growth_kb < 0) rss_growth_kb = PeakRssKb() - before;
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

// Puts the users of the mapped user file in the order given, rewriting each
// record's name and calls where it lies: the same pages of memory hold both
// orders, since two files of one size read in turns can differ in cost by
// where their pages lie.
void PutUsersInOrder(std::uint8_t* file, const std::vector<std::size_t>& users,
                     const std::vector<std::uint16_t>& calls) {
  for (std::size_t k = 0; k < users.size(); ++k) {
    std::uint8_t* record = file + k * kUserRecordSize;
    const std::string name = "USER NUMBER " + std::to_string(users[k]);
    record[kUserNameOffset] = static_cast<std::uint8_t>(name.size());
    std::memcpy(record + kUserNameOffset + 1, name.data(), name.size());
    record[kUserCallCountOffset] = static_cast<std::uint8_t>(calls[users[k]]);
    record[kUserCallCountOffset + 1] = static_cast<std::uint8_t>(calls[users[k]] >> 8);
  }
  if (msync(file, users.size() * kUserRecordSize, MS_SYNC) != 0) std::abort();
}

// The ordering case: the median seconds of a scan of the scattered users and
// of the ascending ones, scanned in turns; 0 when a scan failed.
std::pair<double, double> CompareOrders() {
  std::error_code ec;
  ordered_drive_c =
      MakeDriveC(fs::is_directory("/dev/shm", ec) ? "/dev/shm" : fs::temp_directory_path());
  const std::vector<std::uint16_t> calls = RandomCalls(kOrderedRecords);
  const std::vector<std::size_t> scattered = FileOrder(kOrderedRecords);
  std::vector<std::size_t> ascending = scattered;
  std::stable_sort(ascending.begin(), ascending.end(),
                   [&](std::size_t a, std::size_t b) { return calls[a] < calls[b]; });
  const std::string path = ordered_drive_c + "/BBS/USERS.DAT";
  WriteUsers(path, scattered, calls);
  const std::size_t size = kOrderedRecords * kUserRecordSize;
  const int fd = open(path.c_str(), O_RDWR);
  void* const mapped = fd < 0 ? MAP_FAILED : mmap(nullptr, size, PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) std::abort();
  close(fd);
  StartScanningPc(ordered_drive_c);
  std::vector<double> seconds[2];
  for (int turn = 0; turn < kOrderTurns; ++turn) {
    for (int order = 0; order < 2; ++order) {
      PutUsersInOrder(static_cast<std::uint8_t*>(mapped), order == 0 ? scattered : ascending,
                      calls);
      const auto start = std::chrono::steady_clock::now();
      const int status = Scan();
      seconds[order].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (status != 0) return {0, 0};
    }
  }
  munmap(mapped, size);
  return {Median(seconds[0]), Median(seconds[1])};
}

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
  const auto [scattered, ascending] = CompareOrders();
  if (scattered > 0 && ascending > 0) {
    std::printf("scan of %zu users scattered: %.0f ms, ascending: %.0f ms (medians of %d turns)\n",
                kOrderedRecords, scattered * 1e3, ascending * 1e3, kOrderTurns);
    std::printf("ascending / scattered: %.2f (target at most 1.20)\n", ascending / scattered);
  }
  std::error_code ec;
  fs::remove_all(drive_c, ec);
  if (!ordered_drive_c.empty()) fs::remove_all(ordered_drive_c, ec);
  benchmark::Shutdown();
  return 0;
}
