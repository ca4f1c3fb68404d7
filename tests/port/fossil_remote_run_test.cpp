// The door with a caller on line through the resident FOSSIL driver, as a
// BBS starts it: the built program on a node in a scratch drive C, COM1
// attached to the caller's end over TCP, an inherited socket, standard I/O
// or a pseudo-terminal standing in for a serial device. The caller must get
// exactly the bytes the kit sends, and the exit code must tell the outcome.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/program_driver.h"
#include "door_data/kit_run_values.h"
#include "fake_attachment.h"
#include "platform/dos/dos_services.h"
#include "platform/lines/serial_attachment.h"
#include "platform/runtime.h"
#include "platform/screen/screen.h"
#include "remote_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDir;

const std::string kMissingUserFile = test_support::kMissingUserFileLine + "\r\n";

// The run-time error report for a missing user file, as the caller gets it.
std::string Report(bool ansi) {
  const std::string program = std::string(MOSSGATE_BINARY);
  std::string report = std::string(ansi ? "\x1b[0;37;40m" : "") + "\x1b[2J" + "\r\n";
  for (const std::string& line :
       test_support::RunTimeErrorReport(program, "  I/O ERROR: File not open"))
    report += line + "\r\n";
  return report;
}

// What the plain presenter shows of text with escape sequences.
std::string Shown(std::string text) {
  for (const char* sequence : {"\x1b[0;37;40m", "\x1b[2J"}) {
    for (std::size_t at; (at = text.find(sequence)) != std::string::npos;) {
      text.erase(at, std::strlen(sequence));
    }
  }
  return test_support::Cp437ToUtf8(text);
}

// Reads whatever arrives on fd until done() holds and the line is quiet.
std::string Collect(int fd, const std::function<bool()>& done) {
  std::string data;
  char buffer[65536];
  for (;;) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    const int ready = poll(&p, 1, 20);
    if (ready > 0) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
    } else if (done()) {
      break;
    }
  }
  return data;
}

struct Outcome {
  int status = -1;
  std::string received;  // what the caller got
  std::string shown;     // standard output: the plain local screen
  std::string screen;    // the final screen dump
  std::string err;
};

class FossilRemoteRun : public testing::Test {
 protected:
  test_support::RemoteNode node;
  const ScratchDir& c = node.c;

  void Node(bool ansi) { node.Drop(test_support::kFossilDriver, ansi); }
  // fossil: MOSSGATE_FOSSIL's value, unset when nullptr.
  RunOptions Options(const std::string& com1, std::vector<std::string> args = {"TOP10"},
                     const char* fossil = "on") {
    RunOptions options = node.Options(com1);
    options.args = std::move(args);
    if (fossil != nullptr) {
      options.env["MOSSGATE_FOSSIL"] = fossil;
    } else {
      options.env.erase("MOSSGATE_FOSSIL");
    }
    return options;
  }

  // COM1 connected to a TCP peer of the test.
  Outcome RunOverTcp(std::vector<std::string> args = {"TOP10"}, const char* fossil = "on") {
    test_support::CallerPeer peer;
    const RunResult r = RunProgram(Options(peer.Address(), args, fossil));
    return {r.status, peer.Received(), r.out, r.screen, r.err};
  }

  // COM1 on a descriptor the program inherits; the test holds the other end.
  Outcome RunOverDescriptor(int child_end, int our_end, const std::string& com1) {
    std::atomic<bool> finished{false};
    std::string received;
    std::thread peer([&] { received = Collect(our_end, [&] { return finished.load(); }); });
    const RunResult r = RunProgram(Options(com1));
    finished = true;
    peer.join();
    close(child_end);
    return {r.status, received, r.out, r.screen, r.err};
  }

  void ExpectMissingUserFileReport(const Outcome& o, bool ansi) {
    EXPECT_EQ(o.status, 103) << o.err;
    EXPECT_EQ(o.received, kMissingUserFile + Report(ansi));
    const std::vector<std::string> rows = test_support::ScreenRows(o.screen);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[1], "  VORLAN has intercepted a run-time error!") << o.screen;
  }
};

TEST_F(FossilRemoteRun, TheCallerGetsExactlyWhatTheKitSendsWithAndWithoutAnsi) {
  for (bool ansi : {true, false}) {
    Node(ansi);
    const Outcome o = RunOverTcp();
    ExpectMissingUserFileReport(o, ansi);
    EXPECT_NE(o.shown.find(Shown(kMissingUserFile + Report(ansi))), std::string::npos)
        << "the local screen shows the same text\n"
        << o.shown;
  }
}

TEST_F(FossilRemoteRun, AnInheritedSocketIsTheLine) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  const Outcome o = RunOverDescriptor(fds[0], fds[1], "fd:" + std::to_string(fds[0]));
  close(fds[1]);
  ExpectMissingUserFileReport(o, true);
}

TEST_F(FossilRemoteRun, APseudoTerminalStandsInForTheSerialDevice) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  const Outcome o = RunOverDescriptor(slave, master, name);
  close(master);
  ExpectMissingUserFileReport(o, true);
}

// Standard input and output are the line: the program is started by hand
// so that its standard input stays open (end of input is a hang-up).
TEST_F(FossilRemoteRun, StandardInputAndOutputAreTheLine) {
  int line[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  int err_pipe[2];
  ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  const std::string dump = c.path() + "/screen.dump";
  RunOptions options = Options("stdio");
  std::vector<std::string> env_strings{"PATH=/usr/bin:/bin", "MOSSGATE_SCREEN_DUMP=" + dump};
  for (auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  const std::string program = MOSSGATE_BINARY;
  std::vector<std::string> argv_strings{program, "TOP10"};
  std::vector<char*> argv = test_support::PointersOf(argv_strings);
  std::vector<char*> envp = test_support::PointersOf(env_strings);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: the local screen is shown nowhere
    dup2(line[0], 0);
    dup2(line[0], 1);
    dup2(err_pipe[1], 2);
    if (chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(line[0]);
  close(err_pipe[1]);
  Outcome o;
  o.received = Collect(line[1], [] { return false; });  // until the program's end closes the line
  o.err = Collect(err_pipe[0], [] { return true; });
  int status = 0;
  waitpid(pid, &status, 0);
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.screen = test_support::ReadFile(dump);
  close(line[1]);
  close(err_pipe[0]);
  ExpectMissingUserFileReport(o, true);
}

TEST_F(FossilRemoteRun, WithoutAResidentFossilThePortFailsToOpen) {
  for (const char* fossil : {"off", static_cast<const char*>(nullptr)}) {
    const Outcome o = RunOverTcp({"TOP10"}, fossil);
    EXPECT_EQ(o.status, 134);
    EXPECT_NE(o.shown.find("\r\nFailed to open port...\r\nError code: 134\r\n"), std::string::npos)
        << o.shown;
    EXPECT_EQ(o.received, "");
  }
}

TEST_F(FossilRemoteRun, ARefusedConnectionIsNoCarrierUnlessCarrierCheckIsOff) {
  int port = 0;
  close(test_support::ListenOnLoopback(port));  // nothing listens there any more
  const std::string com1 = test_support::LoopbackLine(port);
  RunResult r = RunProgram(Options(com1));
  EXPECT_EQ(r.status, 99);
  EXPECT_NE(r.out.find("\r\nNo carrier...\r\nError code: 99\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("MOSSGATE_COM1"), std::string::npos) << r.err;

  r = RunProgram(Options(com1, {"TOP10", "-C"}));
  EXPECT_EQ(r.status, 103) << "the run goes on to the missing user file";
  EXPECT_NE(r.out.find(Shown(kMissingUserFile)), std::string::npos) << r.out;
}

// The caller hangs up in the middle of the output: the program runs in this
// process over a line whose carrier drops after the first line went out.
TEST_F(FossilRemoteRun, HangingUpMidOutputEndsWith99AndKeepsTheRecords) {
  const std::string drop = c.path() + "/PCE/PCEDOOR.DA0";
  const std::string config = c.path() + "/PCE/EXPRESS.CF0";
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(drop, long_ago);
  fs::last_write_time(config, long_ago);

  HostSettings settings;
  settings.drive_roots[2] = c.path();
  settings.screen = ScreenPresentation::kOff;
  settings.fossil = true;
  StartEmulatedPc(settings);
  port_test::FakeAttachment line;
  line.hang_up_after_lines = 1;
  SetComAttachment(0, &line);
  const fs::path previous = fs::current_path();
  fs::current_path(c.path() + "/WORK");
  setenv("PCEXPRESS", "C:\\PCE", 1);
  SetCommandLine("/bbs/doors/mossgate", {"TOP10"});
  Kit = KitRunValues{};

  const int status = RunHalting(ProgramMain);

  Kit = KitRunValues{};
  unsetenv("PCEXPRESS");
  fs::current_path(previous);
  SetComAttachment(0, nullptr);

  EXPECT_EQ(status, 99);
  EXPECT_EQ(line.to_remote, kMissingUserFile) << "nothing after the carrier went";
  std::string screen;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column)
      screen += static_cast<char>(ScreenCellAt(column, row).ch);
  }
  EXPECT_NE(screen.find("No carrier..., Exiting with error level 99."), std::string::npos);
  EXPECT_GT(fs::last_write_time(drop), long_ago) << "drop record written back";
  EXPECT_GT(fs::last_write_time(config), long_ago) << "node configuration written back";
  EXPECT_EQ(fs::file_size(drop), kDoorRecordSize);
}

}  // namespace
