// A whole `mossgate TOP10` run of the built program, at the node's keyboard
// and as a door with a caller on TCP: the voluntary context switches it makes
// (its waits), the median of three runs each.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bbs_fixture.h"
#include "run_board.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 3;
constexpr long kTargetSwitches = 16;

using run_board::MakeBoard;

// One run; its voluntary context switches, or -1 when it failed.
long RunOnce(const fs::path& board, bool door) {
  int port = 0;
  const int listener = door ? test_support::ListenOnLoopback(port) : -1;
  std::vector<std::string> env = {"MOSSGATE_DRIVE_C=" + board.string(), "PCEXPRESS=C:\\PCE",
                                  "MOSSGATE_SCREEN=plain", "MOSSGATE_FOSSIL=on",
                                  "PATH=/usr/bin:/bin"};
  if (door) env.push_back("MOSSGATE_COM1=" + test_support::LoopbackLine(port));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string work = (board / "WORK").string();
  char program[] = MOSSGATE_BINARY;
  char top10[] = "TOP10";
  char* argv[] = {program, top10, nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (chdir(work.c_str()) != 0) _exit(126);
    execve(program, argv, envp.data());
    _exit(127);
  }
  // The caller takes whatever the door sends until it hangs up.
  std::thread caller;
  if (door) {
    caller = std::thread([listener] {
      pollfd p{listener, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return;
      const int line = accept(listener, nullptr, nullptr);
      char buffer[4096];
      while (read(line, buffer, sizeof buffer) > 0) {
      }
      close(line);
    });
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (caller.joinable()) caller.join();
  if (listener >= 0) close(listener);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "run ended with status %d\n", status);
    return -1;
  }
  return usage.ru_nvcsw;
}

long Median(bool door) {
  const fs::path board = MakeBoard(door);
  std::vector<long> switches;
  for (int i = 0; i < kRuns; ++i) switches.push_back(RunOnce(board, door));
  fs::remove_all(board);
  std::sort(switches.begin(), switches.end());
  std::printf("%-6s runs: voluntary context switches", door ? "door" : "local");
  for (long s : switches) std::printf(" %ld", s);
  std::printf("\n");
  return switches[kRuns / 2];
}

}  // namespace

int main() {
  const long local = Median(false);
  const long door = Median(true);
  std::printf(
      "TOP10 run: %ld voluntary context switches local, %ld as a door with a TCP caller (target "
      "at most %ld)\n",
      local, door, kTargetSwitches);
  return 0;
}
