// The built program's last output to a caller who does not take it: a stop
// asked for while the process end waits for the line ends the process at
// once, with the stop's status, not the run's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bbs_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDir;

constexpr int kFossilDriver = 3;
constexpr int kUartDriver = 0;

// Whether the process sleeps in poll() with a timeout of at least a second:
// the process end's wait for the line (the emulated PC's own waits are ppoll).
bool InTheFinalDrain(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string fds, count, timeout;
  in >> number >> fds >> count >> timeout;
  return number == 7 && std::stol(timeout, nullptr, 16) >= 1000;
}

// A caller whose side of the line is already full: the door's report of the
// missing user file cannot leave, and the process end waits for it.
TEST(FinalDrain, AStopWhileTheLastOutputWaitsEndsWithTheStopsStatus) {
  struct Case {
    const char* name;
    int driver;
    std::vector<int> signals;
    int status;
  };
  const Case cases[] = {
      {"FOSSIL, SIGTERM", kFossilDriver, {SIGTERM}, 128 + SIGTERM},
      {"UART, SIGINT", kUartDriver, {SIGINT}, 128 + SIGINT},
      // A pty bridge whose caller hung up: SIGHUP, then SIGTERM.
      {"FOSSIL, SIGHUP then SIGTERM", kFossilDriver, {SIGHUP, SIGTERM}, 128 + SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir bbs;
    fs::create_directories(bbs.path() + "/WORK");
    bbs.Write("PCE/EXPRESS.CF0", test_support::NodeConfiguration().bytes);
    bbs.Write("PCE/PCEDOOR.DA0", test_support::DropRecord(false, 30, true)
                                     .Byte(test_support::kComDriverOffset, c.driver)
                                     .bytes);
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, line), 0);
    const std::string filler(4096, 'x');
    while (write(line[0], filler.data(), filler.size()) > 0) {
    }
    RunOptions options;
    options.args = {"TOP10"};
    options.env = {{"MOSSGATE_DRIVE_C", bbs.path()},
                   {"PCEXPRESS", "C:\\PCE"},
                   {"MOSSGATE_COM1", "fd:" + std::to_string(line[0])},
                   {"MOSSGATE_FOSSIL", c.driver == kFossilDriver ? "on" : "off"}};
    options.cwd = bbs.path() + "/WORK";
    bool signalled_in_drain = false;
    options.during = [&](int pid) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (!InTheFinalDrain(pid)) {
        if (std::chrono::steady_clock::now() > until) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      signalled_in_drain = true;
      for (int signal : c.signals) kill(pid, signal);
    };
    const RunResult r = RunProgram(options);
    close(line[0]);
    close(line[1]);
    EXPECT_TRUE(signalled_in_drain);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_FALSE(r.signalled);
  }
}

}  // namespace
