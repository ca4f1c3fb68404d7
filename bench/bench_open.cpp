// The cost of opening a shared file: a record file opened read/write deny
// write (the user-file scan's open) and closed, against a plain host open
// and close of the same file; and a bulletin written whole (a temporary
// file renamed over the old one, synced first) against writing it in place.
// Prints the time of each and the ratio of the open to the plain open.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/dos/dos_file.h"
#include "platform/settings/host_settings.h"
#include "ratio_reporter.h"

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
  std::error_code ec;
  fs::remove_all(drive_d, ec);
  benchmark::Shutdown();
  return 0;
}
