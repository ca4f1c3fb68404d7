// What the built program costs before it does anything, and what a run of it
// holds: `mossgate --version` against a C++ hello built the same way (each
// started by turns, the median of each), and the private dirty memory of a
// whole local `mossgate TOP10` run (/proc/PID/smaps_rollup, looked at every
// 10 ms; its highest value falls in the light flourish that ends the run),
// with the run's page faults; the median of five runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "median.h"
#include "run_board.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kStarts = 300;
constexpr int kRuns = 5;
constexpr double kTargetStartRatio = 1.3;
constexpr long kTargetPrivateDirtyKb = 1024;

double NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

// Spawns the program with standard output on /dev/null; its pid.
pid_t Spawn(const std::string& program, std::vector<std::string> args, char** envp,
            const char* cwd = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (cwd != nullptr) posix_spawn_file_actions_addchdir_np(&actions, cwd);
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Start to end of one process, in milliseconds.
double TimeOnce(const std::string& program, const std::vector<std::string>& args) {
  const double start = NowMs();
  const pid_t pid = Spawn(program, args, environ);
  int status = 0;
  waitpid(pid, &status, 0);
  return NowMs() - start;
}

void StartUp() {
  std::vector<double> program, hello;
  for (int i = 0; i < kStarts; ++i) {
    program.push_back(TimeOnce(MOSSGATE_BINARY, {"--version"}));
    hello.push_back(TimeOnce(MOSSGATE_HELLO, {}));
  }
  const double p = Median(program);
  const double h = Median(hello);
  std::printf(
      "start-up: mossgate --version %.3f ms, C++ hello %.3f ms: %.2f times (target at most %.1f)\n",
      p, h, p / h, kTargetStartRatio);
}

long PrivateDirtyKb(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  long total = 0;
  while (std::getline(rollup, line)) {
    if (line.rfind("Private_Dirty:", 0) == 0) total += std::stol(line.substr(14));
  }
  return total;
}

struct RunMemory {
  long peak_kb = -1;
  long page_faults = -1;
};

RunMemory RunOnce(const fs::path& board) {
  std::vector<std::string> env = {"MOSSGATE_DRIVE_C=" + board.string(), "PCEXPRESS=C:\\PCE",
                                  "MOSSGATE_SCREEN=plain", "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string work = (board / "WORK").string();
  const pid_t pid = Spawn(MOSSGATE_BINARY, {"TOP10"}, envp.data(), work.c_str());
  RunMemory memory;
  int status = 0;
  rusage usage{};
  for (;;) {
    const long kb = PrivateDirtyKb(pid);
    if (wait4(pid, &status, WNOHANG, &usage) == pid) break;
    memory.peak_kb = std::max(memory.peak_kb, kb);
    usleep(10'000);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "run ended with status %d\n", status);
    return {};
  }
  memory.page_faults = usage.ru_minflt;
  return memory;
}

void Memory() {
  // Pages of a freshly built program that the kernel has not written back
  // yet count as the run's private dirty memory: they are written first.
  const int program = open(MOSSGATE_BINARY, O_RDONLY | O_CLOEXEC);
  if (program >= 0) {
    fsync(program);
    close(program);
  }
  const fs::path board = run_board::MakeBoard(false);
  std::vector<long> peaks, faults;
  for (int i = 0; i < kRuns; ++i) {
    const RunMemory run = RunOnce(board);
    peaks.push_back(run.peak_kb);
    faults.push_back(run.page_faults);
  }
  fs::remove_all(board);
  std::printf(
      "TOP10 run: %ld kB private dirty memory at its peak (target at most %ld kB), %ld page "
      "faults\n",
      Median(peaks), kTargetPrivateDirtyKb, Median(faults));
}

}  // namespace

int main() {
  StartUp();
  Memory();
  return 0;
}
