// The cost of opening a shared file: a record file opened read/write deny
// write (the user-file scan's open) and closed, against a plain host open
// and close of the same file; a shared open and close while 0 to 4,000 opens
// of the file are held, with the lock calls each open makes; and a bulletin
// written whole (a temporary file renamed over the old one, synced first)
// against writing it in place. Prints the time of each, the ratio of the open
// to the plain open and the lock calls per open (target: with 4,000 held at
// most those with none held plus one).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/dos/dos_file.h"
#include "platform/settings/host_settings.h"
#include "ratio_reporter.h"

// The program's fcntl calls, linked to this wrapper: it counts the lock calls.
namespace {
std::uint64_t lock_calls = 0;
}  // namespace
extern "C" int __real_fcntl(int fd, int command, ...);
extern "C" int __wrap_fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* const argument = va_arg(arguments, void*);
  va_end(arguments);
  if (command == F_OFD_SETLK || command == F_OFD_GETLK || command == F_SETLK ||
      command == F_GETLK || command == F_OFD_SETLKW || command == F_SETLKW)
    ++lock_calls;
  return __real_fcntl(fd, command, argument);
}

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kRecordSize = 1781;

std::string drive_d;                     // the temporary directory, root of drive D
const std::string kBulletin(1300, 'b');  // about one plain bulletin

void BM_OpenSharedRecordFile(benchmark::State& state) {
  for (auto _ : state) {
    RecordFile file;
    FileMode = DosOpenMode(kAccessReadWrite, kShareDenyWrite);
    if (OpenRecordFile(file, "D:\\USERS.DAT", kRecordSize) != kDosOk)
      state.SkipWithError("the open was refused");
    CloseRecordFile(file);
  }
}
BENCHMARK(BM_OpenSharedRecordFile)->Unit(benchmark::kMicrosecond);

// Lock calls per shared open, by the number of opens held.
std::map<int, double> lock_calls_per_open;

// Opens that read and write the file and deny nothing, so that the one
// measured is admitted while they are held; each holds its marks.
void BM_OpenWhileOthersHeld(benchmark::State& state) {
  const int held_count = static_cast<int>(state.range(0));
  FileMode = DosOpenMode(kAccessReadWrite, kShareDenyNone);
  std::vector<RecordFile> held(static_cast<std::size_t>(held_count));
  for (RecordFile& file : held) {
    if (OpenRecordFile(file, "D:\\USERS.DAT", kRecordSize) != kDosOk) {
      state.SkipWithError("a held open was refused");
      return;
    }
  }
  const std::uint64_t calls_before = lock_calls;
  for (auto _ : state) {
    RecordFile file;
    if (OpenRecordFile(file, "D:\\USERS.DAT", kRecordSize) != kDosOk)
      state.SkipWithError("the open was refused");
    CloseRecordFile(file);
  }
  lock_calls_per_open[held_count] =
      static_cast<double>(lock_calls - calls_before) / static_cast<double>(state.iterations());
  for (RecordFile& file : held) CloseRecordFile(file);
}
BENCHMARK(BM_OpenWhileOthersHeld)
    ->Arg(0)
    ->Arg(1)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMicrosecond);

void BM_PlainOpen(benchmark::State& state) {
  const std::string path = drive_d + "/USERS.DAT";
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) state.SkipWithError("the open failed");
    close(fd);
  }
}
BENCHMARK(BM_PlainOpen)->Unit(benchmark::kMicrosecond);

void BM_WriteWholeBulletin(benchmark::State& state) {
  for (auto _ : state) {
    TextFile file;
    if (CreateTextForOutput(file, "D:\\TOP10.ASC") != kDosOk || WriteText(file, kBulletin) ||
        CloseTextFile(file) != kDosOk) {
      state.SkipWithError("the bulletin was not written");
    }
  }
}
BENCHMARK(BM_WriteWholeBulletin)->Unit(benchmark::kMicrosecond);

void BM_PlainWriteInPlace(benchmark::State& state) {
  const std::string path = drive_d + "/PLAIN.ASC";
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, kBulletin.data(), kBulletin.size()) < 0)
      state.SkipWithError("the write failed");
    close(fd);
  }
}
BENCHMARK(BM_PlainWriteInPlace)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string pattern = (fs::temp_directory_path() / "mossgate-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  drive_d = pattern;
  std::FILE* users = std::fopen((drive_d + "/USERS.DAT").c_str(), "wb");
  if (users == nullptr) std::abort();
  std::fputs(std::string(kRecordSize, 'u').c_str(), users);
  std::fclose(users);
  HostSettings settings;
  settings.drive_roots['D' - 'A'] = drive_d;
  UseHostSettings(settings);
  // Room for the 4,000 opens held.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4100 && files.rlim_max >= 4100) {
    files.rlim_cur = 4100;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double open = reporter.SecondsPerIteration("BM_OpenSharedRecordFile");
  const double plain = reporter.SecondsPerIteration("BM_PlainOpen");
  const double whole = reporter.SecondsPerIteration("BM_WriteWholeBulletin");
  const double in_place = reporter.SecondsPerIteration("BM_PlainWriteInPlace");
  if (open > 0 && plain > 0) {
    std::printf("\nshared open and close: %.1f us, %.2f times a plain open and close\n", open * 1e6,
                open / plain);
  }
  if (whole > 0 && in_place > 0) {
    std::printf("whole bulletin: %.1f us, %.2f times a plain write in place\n", whole * 1e6,
                whole / in_place);
  }
  for (const auto& [held, calls] : lock_calls_per_open) {
    const std::string count = held < 1000 ? std::to_string(held)
                                          : std::to_string(held / 1000) + "," +
                                                std::to_string(held % 1000 + 1000).substr(1);
    std::printf("lock calls per open, %s held: %.2f\n", count.c_str(), calls);
  }
  if (lock_calls_per_open.count(0) != 0 && lock_calls_per_open.count(4000) != 0) {
    std::printf("4,000 held against none: %.2f more lock calls (target at most 1)\n",
                lock_calls_per_open[4000] - lock_calls_per_open[0]);
  }
  std::error_code ec;
  fs::remove_all(drive_d, ec);
  benchmark::Shutdown();
  return 0;
}
