// The viewer as a whole process: mossgate-view started on a 10 MB ANSI
// file (read, codes expanded, drawn on the emulated screen; shown nowhere,
// or as plain text into /dev/null), against libvterm taking the same bytes,
// with the ratio printed at the end; and a web page of a file of 10,000
// bells, which nobody hears.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ansi_stream.h"
#include "ratio_reporter.h"

#ifdef __has_include
#if __has_include(<vterm.h>)
#include <vterm.h>
#define MOSSGATE_BENCH_VTERM 1
#endif
#endif

namespace {

std::string ViewerPath() {
  std::string path = MOSSGATE_BINARY;
  return path.substr(0, path.rfind('/') + 1) + "mossgate-view";
}

// A scratch file holding bytes.
std::string WriteScratchFile(const std::string& bytes) {
  std::string name = "/tmp/mossgate-bench-view-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::perror("bulletin file");
    std::exit(1);
  }
  close(fd);
  return name;
}

// The stream as a bulletin file, written once.
const std::string& BulletinFile() {
  static const std::string path = WriteScratchFile(BulletinAnsiStream());
  return path;
}

constexpr int kBells = 10000;
const std::string& BellsFile() {
  static const std::string path = WriteScratchFile(std::string(kBells, '\a') + "rung\r\n");
  return path;
}
const std::string kPagePath = "/tmp/mossgate-bench-bells.htm";

// One run of the viewer with its parameters; its standard output goes to /dev/null.
void RunViewer(const char* screen, std::vector<std::string> parameters) {
  const std::string program = ViewerPath();
  const std::string setting = std::string("MOSSGATE_SCREEN=") + screen;
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (std::string& parameter : parameters) argv.push_back(parameter.data());
  argv.push_back(nullptr);
  char* envp[] = {const_cast<char*>(setting.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp) != 0) {
    std::perror("mossgate-view");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "mossgate-view ended with status %d\n", status);
    std::exit(1);
  }
}

void BM_ViewerProcess(benchmark::State& state) {
  for (auto _ : state) RunViewer("off", {BulletinFile()});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(BM_ViewerProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ViewerProcessPlain(benchmark::State& state) {
  for (auto _ : state) RunViewer("plain", {BulletinFile()});
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes));
}
BENCHMARK(BM_ViewerProcessPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

// --html of 10,000 bells: paced as a speaker would be, 2,500 s.
void BM_PageOfBells(benchmark::State& state) {
  for (auto _ : state) RunViewer("auto", {"--html", BellsFile(), kPagePath});
}
BENCHMARK(BM_PageOfBells)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef MOSSGATE_BENCH_VTERM
// libvterm as a terminal takes it: the whole stream in large writes.
void BM_Vterm(benchmark::State& state) {
  const std::string& stream = BulletinAnsiStream();
  constexpr std::size_t kWrite = 32768;
  for (auto _ : state) {
    VTerm* vt = vterm_new(25, 80);
    vterm_set_utf8(vt, 0);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
    for (std::size_t pos = 0; pos < stream.size(); pos += kWrite) {
      vterm_input_write(vt, stream.data() + pos, std::min(kWrite, stream.size() - pos));
    }
    vterm_free(vt);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Vterm)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  BulletinFile();  // written before the clock runs
  BellsFile();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double viewer = reporter.BytesPerSecond("BM_ViewerProcess");
  const double plain = reporter.BytesPerSecond("BM_ViewerProcessPlain");
  const double vterm = reporter.BytesPerSecond("BM_Vterm");
  if (viewer > 0 && vterm > 0) {
    std::printf(
        "viewer process %.1f MB/s (plain text out %.1f MB/s), libvterm %.1f MB/s, "
        "ratio %.2fx (target at least 4x)\n",
        viewer / 1e6, plain / 1e6, vterm / 1e6, viewer / vterm);
  }
  unlink(BulletinFile().c_str());
  unlink(BellsFile().c_str());
  unlink(kPagePath.c_str());
  benchmark::Shutdown();
  return 0;
}
