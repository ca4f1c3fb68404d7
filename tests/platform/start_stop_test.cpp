// A stop the BBS asks for while the built program is still starting (its
// terminal already raw, a line waiting for its caller) ends it at once with
// the signal's status, a note naming the signal, and the terminal as it was found.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bbs_fixture.h"
#include "test_support.h"

namespace {

using test_support::PtyProgram;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::ScratchDir;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++count;
  return count;
}

std::string ListenLine() {
  int port = 0;
  close(test_support::ListenOnLoopback(port));
  return "listen:127.0.0.1:" + std::to_string(port);
}

// A connection to the loopback port is being made (SYN sent, no answer):
// the kernel's table of TCP sockets shows it, up to 10 seconds.
bool ConnectionInProgressTo(int port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const std::size_t colon = remote.find(':');
      if (state == "02" && colon != std::string::npos &&
          std::stoi(remote.substr(colon + 1), nullptr, 16) == port) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The door is on its pty with the local screen set to the terminal; each
// case names its lines, the signal the BBS ignores (0: none) and the
// signals sent once the program notes that it waits for a caller.
TEST(StartUpStop, EndsTheWaitWithTheSignalsStatusAndTheTerminalAsItWas) {
  struct Case {
    const char* what;
    bool stdio_on_com1;
    bool connect;  // COM1 connects to a peer that does not answer, instead of listening
    int ignored;
    std::vector<int> sent;
    int status;
    const char* stop;  // the signal the note names
  };
  const Case cases[] = {
      {"a stdio door on its pty, COM2 waiting for a caller",
       true,
       false,
       0,
       {SIGTERM},
       143,
       "SIGTERM"},
      {"a listen door whose local screen is its terminal",
       false,
       false,
       0,
       {SIGTERM},
       143,
       "SIGTERM"},
      {"a connect door whose connection is being made", false, true, 0, {SIGTERM}, 143, "SIGTERM"},
      // Were SIGHUP taken, it would be the first stop (the lower number is delivered first).
      {"a listen door whose BBS ignores SIGHUP",
       false,
       false,
       SIGHUP,
       {SIGHUP, SIGTERM},
       143,
       "SIGTERM"},
      // Signals no BBS means as a stop, whose default action would end the door as well.
      {"a stdio door ended by SIGUSR1", true, false, 0, {SIGUSR1}, 128 + SIGUSR1, "SIGUSR1"},
      {"a listen door ended by a real-time signal",
       false,
       false,
       0,
       {SIGRTMIN + 2},
       128 + SIGRTMIN + 2,
       "SIGRTMIN+2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir drive;
    const std::string drop =
        test_support::DropRecord(false, 30, true).Byte(test_support::kComDriverOffset, 3).bytes;
    drive.Write("PCE/PCEDOOR.DA0", drop);
    drive.Write("PCE/EXPRESS.CF0", test_support::NodeConfiguration().bytes);
    drive.Write("WORK/MOSSGATE.CFG", "|07\r\n|14\r\n|15\r\n|11\r\n|00\r\n");
    RunOptions options;
    options.args = {"TOP10"};
    options.env = {{"MOSSGATE_DRIVE_C", drive.path()},
                   {"PCEXPRESS", "C:\\PCE"},
                   {"MOSSGATE_FOSSIL", "on"},
                   {"MOSSGATE_SCREEN", "terminal"},
                   {"TERM", "xterm-256color"}};
    // A peer whose one place in its accept queue is taken: a further
    // connection's SYN goes unanswered, and the connect stays in progress.
    int port = 0;
    int peer = -1, filler = -1;
    if (c.connect) {
      peer = test_support::ListenOnLoopback(port, 0);
      filler = test_support::ConnectToLoopback(port);
      options.env["MOSSGATE_COM1"] = test_support::LoopbackLine(port);
    } else if (c.stdio_on_com1) {
      options.env["MOSSGATE_COM1"] = "stdio";
      options.env["MOSSGATE_COM2"] = ListenLine();
    } else {
      options.env["MOSSGATE_COM1"] = ListenLine();
    }
    options.cwd = drive.path() + "/WORK";

    // The program inherits the disposition the test has while it starts it.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    if (c.ignored != 0) sigaction(c.ignored, &ignore, &before);
    PtyProgram door(options);
    if (c.ignored != 0) sigaction(c.ignored, &before, nullptr);

    if (c.connect) {
      ASSERT_TRUE(ConnectionInProgressTo(port));
    } else {
      ASSERT_TRUE(door.ReadErrorUntil("waiting for a caller on")) << door.Wait().err;
    }
    for (int signal : c.sent) kill(door.pid(), signal);
    const RunResult r = door.Wait();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(std::string(": the wait was ended by ") + c.stop + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(r.signalled) << "ended by the handler, not by the default action";
    EXPECT_TRUE(test_support::SameTerminalMode(door.ModeNow(), door.mode_before()))
        << "the terminal's modes put back";
    EXPECT_EQ(Count(r.out, "\x1b[?1049h"), Count(r.out, "\x1b[?1049l")) << "alternate screen left";
    EXPECT_EQ(drive.Read("PCE/PCEDOOR.DA0"), drop) << "nothing loaded, nothing written back";
    if (filler >= 0) close(filler);
    if (peer >= 0) close(peer);
  }
}

}  // namespace
