// The built program on real lines: a telnet caller (a scripted client, a BBS's
// negotiated socket, the real telnet program) gets the door's bytes exactly,
// the wait for a caller's answer ends on a stop or a hang-up, a caller who
// hung up while the door was stopped is seen at the first carrier check, a
// line not open at start is no caller, and a stdio line on a pty gets its
// modes back exactly; a caller's UTF-8 terminal, on a pty and a telnet
// socket, gets the door's stream coded and shows its box characters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/lines/telnet_codec.h"
#include "platform/settings/host_settings.h"
#include "remote_run_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::kFossilDriver;
using test_support::kUartDriver;
using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDir;

const std::string& kMissingUserFile = test_support::kMissingUserFileLine;
const std::string kNoCarrier = "\r\nNo carrier...\r\nError code: 99\r\n";

// Everything that arrives on fd until the other side closes it.
std::string ReadToEnd(int fd) {
  std::string data;
  char buffer[65536];
  for (;;) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

void WriteAll(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A BBS node without its user file: the door sends the caller the error line
// and the run-time error report, which names the program by its host path.
// The program is a copy whose name holds bytes 255 and a bare CR, so that
// the caller's stream has both.
class LineRun : public testing::Test {
 protected:
  test_support::RemoteNode node;
  const ScratchDir& c = node.c;
  std::string program;

  void SetUp() override {
    program = c.path() +
              "/bin/door\xFF\xFF\r\xFF"
              "x";
    fs::create_directories(c.path() + "/bin");
    fs::copy_file(MOSSGATE_BINARY, program);
    fs::permissions(program, fs::perms::owner_all);
  }
  RunOptions Options(const std::string& com1, int driver) {
    node.Drop(driver);
    RunOptions options = node.Options(com1, driver);
    options.program = program;
    return options;
  }
  // Starts the door as a BBS starts it on a pty: in a session of its own,
  // with the descriptors in_child sets up (all standard ones on /dev/null
  // before), no local screen.
  pid_t StartDoor(const std::string& com1, const std::function<void()>& in_child) {
    RunOptions options = Options(com1, kFossilDriver);
    options.env["MOSSGATE_SCREEN"] = "off";
    const std::string dir = c.path() + "/WORK";
    std::vector<std::string> env_strings{"PATH=/usr/bin:/bin"};
    for (auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
    std::vector<std::string> argv_strings{program, "TOP10"};
    std::vector<char*> argv = test_support::PointersOf(argv_strings);
    std::vector<char*> envp = test_support::PointersOf(env_strings);
    const pid_t pid = fork();
    if (pid == 0) {
      setsid();
      const int null = open("/dev/null", O_RDWR);
      for (int fd : {0, 1, 2}) dup2(null, fd);
      in_child();
      if (chdir(dir.c_str()) != 0) _exit(126);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    return pid;
  }
  // What a caller without telnet gets: the reference stream.
  std::string RawStream(int driver) {
    test_support::CallerPeer peer;
    const RunResult r = RunProgram(Options(peer.Address(), driver));
    EXPECT_EQ(r.status, 103) << r.err;
    return peer.Received();
  }
};

const char kIac = '\xFF', kSb = '\xFA', kSe = '\xF0';
const char kWill = '\xFB', kWont = '\xFC', kDo = '\xFD', kDont = '\xFE';
const char kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31;
std::string Command(char verb, char option) {
  return {kIac, verb, option};
}

// The caller's side of telnet, written apart from the door's codec: data
// with IAC IAC as 255 and, while the door is not binary, CR NUL as CR; every
// command the door sent, in order.
struct TelnetView {
  std::string data;
  std::vector<std::string> commands;
  bool lone_cr = false;  // a CR from a non-binary door with neither NUL nor LF after it
};

TelnetView ReadTelnet(const std::string& wire, bool door_binary) {
  TelnetView view;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    const char b = wire[i];
    const char next = i + 1 < wire.size() ? wire[i + 1] : '\0';
    if (b == kIac && next == kIac) {
      view.data.push_back(kIac);
      ++i;
    } else if (b == kIac && next == kSb) {
      const std::size_t end = wire.find(std::string{kIac, kSe}, i);
      view.commands.push_back(wire.substr(i, end - i));
      i = end == std::string::npos ? wire.size() : end + 1;
    } else if (b == kIac) {
      const std::size_t length = next >= kWill && next <= kDont ? 3 : 2;
      view.commands.push_back(wire.substr(i, length));
      i += length - 1;
    } else if (b == '\r' && !door_binary) {
      view.data.push_back(b);
      if (next == '\0') {
        ++i;
      } else if (next != '\n') {
        view.lone_cr = true;
      }
    } else {
      view.data.push_back(b);
    }
  }
  return view;
}

// A scripted telnet client: takes the door's connection, sends its own
// negotiation at once (terminal type and window size as a real client asks
// them, binary refused or agreed), and keeps all that arrives.
TEST_F(LineRun, AScriptedTelnetClientGetsTheDoorsBytesExactly) {
  for (int driver : {kFossilDriver, kUartDriver}) {
    const std::string raw = RawStream(driver);
    ASSERT_NE(raw.find(kMissingUserFile), std::string::npos) << raw;
    ASSERT_NE(raw.find("\r\xFF"), std::string::npos) << "the stream has 255 and a bare CR";
    for (bool binary : {false, true}) {
      SCOPED_TRACE(std::string(driver == kFossilDriver ? "FOSSIL" : "UART") +
                   (binary ? ", binary" : ", not binary"));
      int port = 0;
      const int listener = test_support::ListenOnLoopback(port);
      std::string wire;
      std::thread client([&] {
        const int line = accept(listener, nullptr, nullptr);
        if (line < 0) return;
        std::string hello = Command(kDo, kTtype) + Command(kWill, kNaws) + kIac + kSb + kNaws +
                            std::string("\x00\x50\x00\x18", 4) + kIac + kSe +
                            Command(kWill, kTtype);
        hello += binary ? Command(kDo, kBinary) + Command(kWill, kBinary)
                        : Command(kDont, kBinary) + Command(kWont, kBinary);
        hello += Command(kDo, kSga) + Command(kWill, kSga) + Command(kDont, kEcho);
        WriteAll(line, hello);
        wire = ReadToEnd(line);
        close(line);
      });
      const RunResult r = RunProgram(Options(test_support::LoopbackLine(port) + ",telnet", driver));
      client.join();
      close(listener);
      EXPECT_EQ(r.status, 103) << r.err;

      const TelnetView view = ReadTelnet(wire, binary);
      EXPECT_TRUE(view.data == raw) << "decoded stream differs from the door's bytes";
      EXPECT_FALSE(view.lone_cr);
      const std::vector<std::string> expected = {
          Command(kWill, kBinary), Command(kDo, kBinary),  Command(kWill, kSga),
          Command(kDo, kSga),      Command(kWill, kEcho),  Command(kWont, kTtype),
          Command(kDont, kNaws),   Command(kDont, kTtype),
      };
      EXPECT_EQ(view.commands, expected) << "the offer, then a refusal of each unknown option";
    }
  }
}

// A BBS that has agreed binary mode, suppressed go-ahead and echo with its
// caller hands the socket over as fd:3,telnet; the caller, already in those
// modes, does not answer the door's repeated offer. The door's bytes reach it
// all the same, binary: a bare CR goes out as CR.
TEST_F(LineRun, ABbsNegotiatedSocketGetsTheDoorsBytesAsBinary) {
  const std::string raw = RawStream(kFossilDriver);
  const std::string offer = Command(kWill, kBinary) + Command(kDo, kBinary) + Command(kWill, kSga) +
                            Command(kDo, kSga) + Command(kWill, kEcho);
  int port = 0;
  const int listener = test_support::ListenOnLoopback(port);
  std::string wire;
  std::thread caller([&] {
    const int line = test_support::ConnectToLoopback(port);
    if (line < 0) return;
    std::string asked;
    while (asked.size() < offer.size()) {
      char buffer[64];
      const ssize_t n = read(line, buffer, sizeof buffer);
      if (n <= 0) break;
      asked.append(buffer, static_cast<std::size_t>(n));
    }
    WriteAll(line, Command(kDo, kBinary) + Command(kWill, kBinary) + Command(kDo, kSga) +
                       Command(kWill, kSga) + Command(kDo, kEcho));
    wire = ReadToEnd(line);  // answering nothing more
    close(line);
  });
  // The BBS: its offer, its caller's answers, then the door on the socket.
  const int line = accept(listener, nullptr, nullptr);
  ASSERT_GE(line, 0);
  WriteAll(line, offer);
  std::string answers;
  while (answers.size() < offer.size()) {
    char buffer[64];
    const ssize_t n = read(line, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    answers.append(buffer, static_cast<std::size_t>(n));
  }
  RunOptions options = Options("fd:3,telnet", kFossilDriver);
  options.program = "/bin/sh";
  options.args = {"-c", "exec \"$0\" TOP10 3<&" + std::to_string(line), program};
  const RunResult r = RunProgram(options);
  close(line);
  caller.join();
  close(listener);
  EXPECT_EQ(r.status, 103) << r.err;
  const TelnetView view = ReadTelnet(wire, true);
  EXPECT_TRUE(view.data == raw) << "decoded stream differs from the door's bytes";
  EXPECT_EQ(view.commands, std::vector<std::string>({Command(kWill, kBinary), Command(kDo, kBinary),
                                                     Command(kWill, kSga), Command(kDo, kSga),
                                                     Command(kWill, kEcho)}));
}

// The telnet program a sysop tests with, connected to the door's line.
TEST_F(LineRun, TheTelnetProgramShowsTheDoorsBytes) {
  const char* telnet = "/usr/bin/telnet";
  if (access(telnet, X_OK) != 0) GTEST_SKIP() << "no telnet client (Debian package telnet)";
  const std::string raw = RawStream(kFossilDriver);
  int port = 0;
  const int listener = test_support::ListenOnLoopback(port);
  int in_pipe[2], out_pipe[2];
  ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
  const std::string port_text = std::to_string(port);
  const pid_t client = fork();
  if (client == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    execl(telnet, telnet, "127.0.0.1", port_text.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  std::string shown;
  std::thread reader([&] { shown = ReadToEnd(out_pipe[0]); });
  const int line = accept(listener, nullptr, nullptr);  // inherited by the door as fd:N
  ASSERT_GE(line, 0);
  const RunResult r = RunProgram(Options("fd:" + std::to_string(line) + ",telnet", kFossilDriver));
  close(line);
  close(listener);
  reader.join();
  close(in_pipe[1]);
  close(out_pipe[0]);
  int status = 0;
  waitpid(client, &status, 0);
  EXPECT_EQ(r.status, 103) << r.err;
  // The client's own notes come before and after the door's bytes.
  const std::size_t start = shown.find(kMissingUserFile);
  ASSERT_NE(start, std::string::npos) << shown;
  EXPECT_EQ(shown.substr(start, raw.size()), raw) << shown;
}

int FreePort() {
  int port = 0;
  close(test_support::ListenOnLoopback(port));
  return port;
}

// The state letter of a process in /proc (R, S, T for stopped, Z).
char ProcessState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close_paren = text.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= text.size() ? 'Z'
                                                                            : text[close_paren + 2];
}

// The door waits for its caller on listen:; it is stopped, the caller
// connects and hangs up while it is stopped, then it runs on. The first
// carrier check sees no carrier: the door sends nothing and shows no more.
TEST_F(LineRun, ACallerWhoHungUpWhileTheDoorWasStoppedIsSeenAtTheFirstCheck) {
  for (int driver : {kFossilDriver, kUartDriver}) {
    SCOPED_TRACE(driver == kFossilDriver ? "FOSSIL" : "UART");
    const int port = FreePort();
    RunOptions options = Options("listen:127.0.0.1:" + std::to_string(port), driver);
    std::atomic<bool> hung_up{false};
    options.during = [&](int pid) {
      for (int attempt = 0; attempt < 1000 && !hung_up; ++attempt) {
        kill(pid, SIGSTOP);
        while (ProcessState(pid) != 'T' && ProcessState(pid) != 'Z') std::this_thread::yield();
        const int caller = test_support::ConnectToLoopback(port);
        if (caller >= 0) {
          close(caller);  // queued for the stopped door, and already gone
          hung_up = true;
        }
        kill(pid, SIGCONT);
        // Not listening yet: let the door run on to its listen.
        if (!hung_up) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    };
    const RunResult r = RunProgram(options);
    ASSERT_TRUE(hung_up);
    EXPECT_EQ(r.status, 99) << r.out << r.err;
    EXPECT_NE(r.out.find(kNoCarrier), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kMissingUserFile), std::string::npos) << "one line too many\n" << r.out;
  }
}

// A caller on listen:...,telnet who does not answer the offer: while the door
// waits for the answer, a stop ends the run with the signal's status, and a
// hang-up is no carrier at the door's carrier check. Either way the caller
// gets nothing after the offer.
TEST_F(LineRun, TheWaitForTheCallersAnswerEndsOnAStopOrAHangUp) {
  struct Case {
    int signal;  // 0: the caller hangs up instead
    int status;
  };
  for (const Case& run : {Case{SIGTERM, 143}, Case{SIGINT, 130}, Case{0, 99}}) {
    SCOPED_TRACE(run.signal != 0 ? strsignal(run.signal) : "hang-up");
    const int port = FreePort();
    RunOptions options =
        Options("listen:127.0.0.1:" + std::to_string(port) + ",telnet", kFossilDriver);
    std::string after_offer = "(no offer)";
    options.during = [&](int pid) {
      int caller = -1;
      for (int attempt = 0; attempt < 1000 && caller < 0; ++attempt) {
        caller = test_support::ConnectToLoopback(port);
        if (caller < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      if (caller < 0) return;
      std::string wire;
      while (wire.size() < TelnetCodec::kOfferSize) {
        struct pollfd p {
          caller, POLLIN, 0
        };
        char buffer[64];
        if (poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = read(caller, buffer, sizeof buffer);
        if (n <= 0) break;
        wire.append(buffer, static_cast<std::size_t>(n));
      }
      if (wire.size() >= TelnetCodec::kOfferSize) {
        if (run.signal != 0) kill(pid, run.signal);
        after_offer = run.signal != 0 ? wire.substr(TelnetCodec::kOfferSize) + ReadToEnd(caller)
                                      : wire.substr(TelnetCodec::kOfferSize);
      }
      close(caller);
    };
    const RunResult r = RunProgram(options);
    EXPECT_EQ(r.status, run.status) << r.out << r.err;
    EXPECT_EQ(after_offer, "");
    EXPECT_EQ(r.out.find(kMissingUserFile), std::string::npos) << "the door ran on\n" << r.out;
    if (run.signal == 0) {
      EXPECT_NE(r.out.find(kNoCarrier), std::string::npos) << r.out;
    }
  }
}

TEST_F(LineRun, AnInheritedCallerAlreadyGoneIsNoCarrierAtStart) {
  for (int driver : {kFossilDriver, kUartDriver}) {
    SCOPED_TRACE(driver == kFossilDriver ? "FOSSIL" : "UART");
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    close(fds[1]);
    const RunResult r = RunProgram(Options("fd:" + std::to_string(fds[0]), driver));
    close(fds[0]);
    EXPECT_EQ(r.status, 99) << r.out << r.err;
    EXPECT_NE(r.out.find(kNoCarrier), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kMissingUserFile), std::string::npos) << r.out;
  }
}

// The door line of a BBS that hands the caller over as fd:3, started with
// nothing at 3, and a stdio door with its standard input closed: no caller,
// one note, and the door's carrier check ends the run, wherever the
// program's own descriptors would have fallen.
TEST_F(LineRun, ALineNotOpenAtStartIsNoCaller) {
  struct Case {
    const char* com1;
    const char* closing;  // the shell's redirection that closes the line
    const char* line;     // as the note names it
  };
  const Case cases[] = {
      {"fd:3", "3<&-", "descriptor 3"},
      {"fd:3,telnet", "3<&-", "descriptor 3"},
      {"stdio", "<&-", "standard input"},
  };
  for (const Case& run : cases) {
    SCOPED_TRACE(run.com1);
    RunOptions options = Options(run.com1, kFossilDriver);
    options.program = "/bin/sh";
    options.args = {"-c", std::string("exec \"$0\" TOP10 ") + run.closing, program};
    const RunResult r = RunProgram(options);
    EXPECT_EQ(r.status, 99) << r.err;
    const std::vector<std::string> rows = test_support::ScreenRows(r.screen);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "No carrier..."), rows.end()) << r.screen;
    EXPECT_EQ(r.err, std::string("MOSSGATE_COM1: ") + run.line + " is not open: no caller\n");
  }
}

// A door started with its standard descriptors closed, waiting for its
// caller: none of its own descriptors (the wake-up event, the listening
// socket) has taken a standard number, so no file it opens later could
// receive the screen's text or a note meant for standard error.
TEST_F(LineRun, ClosedStandardDescriptorsAreNeverTakenByTheProgramsOwn) {
  const int port = FreePort();
  RunOptions options = Options("listen:127.0.0.1:" + std::to_string(port), kFossilDriver);
  options.program = "/bin/sh";
  options.args = {"-c", "exec \"$0\" TOP10 <&- >&- 2>&-", program};
  std::vector<std::string> standard;
  options.during = [&](int pid) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    // Waits until the door listens: a socket among its descriptors.
    for (bool listening = false; !listening && ProcessState(pid) != 'Z';) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(fds, error)) {
        listening |= fs::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0;
      }
      if (!listening) std::this_thread::yield();
    }
    for (int fd = 0; fd <= 2; ++fd) {
      std::error_code error;
      standard.push_back(fs::read_symlink(fds + std::to_string(fd), error).string());
    }
    kill(pid, SIGTERM);
  };
  const RunResult r = RunProgram(options);
  EXPECT_EQ(r.status, 143);
  EXPECT_EQ(standard, std::vector<std::string>(3, "/dev/null"));
}

// A serial device named by a symbolic link, as `socat pty,link=...` makes
// one, is the line; a path that names no character device is a malformed
// setting, refused before anything runs.
TEST_F(LineRun, ASerialDeviceByALinkIsTheLineAndANonDeviceIsMalformed) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  close(slave);
  const std::string link = c.path() + "/ttyA";
  fs::create_symlink(name, link);
  std::string received;
  std::atomic<bool> finished{false};
  std::thread caller([&] {
    char buffer[4096];
    while (!finished) {
      struct pollfd p {
        master, POLLIN, 0
      };
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
    }
    // The run is over: what it wrote last may still wait in the terminal.
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<std::size_t>(n));
  });
  RunResult r = RunProgram(Options(link, kFossilDriver));
  finished = true;
  caller.join();
  close(master);
  EXPECT_EQ(r.status, 103) << r.err;
  EXPECT_NE(received.find(kMissingUserFile), std::string::npos) << received;

  c.Write("notatty", "");
  for (const std::string& path : {c.path() + "/notatty", c.path() + "/missing", c.path()}) {
    r = RunProgram(Options(path, kFossilDriver));
    EXPECT_EQ(r.status, kSettingsErrorStatus) << path;
    EXPECT_NE(r.err.find("MOSSGATE_COM1"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "refused before anything runs";
  }
}

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// A BBS runs the stdio door on a pty that is its controlling terminal: the
// line is raw for the run and its modes are exactly as they were after it,
// when the run ends through the run-time error report, also when a SIGTERM
// comes once the door has sent its first line (its exit chain has begun
// then, so the signal is held and the run ends with its own status, or it
// ends the run with 143 if it came sooner).
TEST_F(LineRun, AStdioLineOnAPtyGetsItsModesBackExactly) {
  struct Case {
    const char* com1;
    int signal;  // sent once the door's first line has arrived; 0: none
  };
  const Case cases[] = {{"stdio", 0}, {"stdio", SIGTERM}, {"stdio,telnet", 0}};
  for (const Case& run : cases) {
    SCOPED_TRACE(run.com1);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    before.c_lflag |= ECHOCTL | IEXTEN;  // a few settings a default mode would not show
    before.c_cc[VINTR] = 0x05;
    cfsetspeed(&before, B2400);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(slave, &before), 0);

    const pid_t pid = StartDoor(run.com1, [slave] {
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
    });
    std::string received;
    int status = 0;
    bool signalled = false;
    bool answered = std::string(run.com1).find(",telnet") == std::string::npos;
    for (;;) {  // the caller's side, until the door has ended
      struct pollfd p {
        master, POLLIN, 0
      };
      if (poll(&p, 1, 20) > 0) {
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
        if (!answered && received.size() >= 3) {  // the telnet offer: binary agreed
          WriteAll(master, Command(kDo, kBinary) + Command(kWill, kBinary));
          answered = true;
        }
        if (run.signal != 0 && !signalled && received.find("\r\n") != std::string::npos) {
          kill(pid, run.signal);
          signalled = true;
        }
        continue;
      }
      if (waitpid(pid, &status, WNOHANG) == pid) break;
    }
    termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    close(slave);
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal, not in order: " << status;
    if (run.signal == 0) {
      EXPECT_EQ(WEXITSTATUS(status), 103);
    } else {
      EXPECT_TRUE(WEXITSTATUS(status) == 103 || WEXITSTATUS(status) == 128 + run.signal)
          << WEXITSTATUS(status);
    }
    EXPECT_NE(received.find(kMissingUserFile + "\r\n"), std::string::npos)
        << "raw: no LF to CR LF translation doubled the line ends\n"
        << received;
    EXPECT_TRUE(SameMode(before, after));
  }
}

// Whether the process sleeps in poll() or ppoll(): waiting for its line.
bool InAWait(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  in >> number;
  return number == SYS_poll || number == SYS_ppoll;
}

// The exit status of pid once it has ended, or -1 when it has not ended
// within timeout_ms (then it is killed).
int ExitStatusWithin(pid_t pid, int timeout_ms) {
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  struct pollfd p {
    ended, POLLIN, 0
  };
  const bool in_time = ended >= 0 && poll(&p, 1, timeout_ms) == 1;
  if (ended >= 0) close(ended);
  if (!in_time) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return in_time ? status : -1;
}

// The BBS's pty with the door's output suspended (tcflow; a caller's Ctrl-S
// on a line with IXON does the same): the door, which cannot deliver its
// last output, ends at once on SIGTERM with 143, and the BBS's descriptor
// has the flags it had before: on the pty's slave side all the time (the
// door writes through a description of its own), on its master side (which
// the door must not open again) after the run, the BBS's description being
// non-blocking only while the door runs.
TEST_F(LineRun, ALineWhoseOutputIsSuspendedEndsOnAStopAndKeepsTheBbsFlags) {
  struct Case {
    const char* com1;
    bool master;  // the line is the pty's master side (as fd 3), else its slave
  };
  const Case cases[] = {{"stdio", false}, {"fd:3", false}, {"fd:3", true}};
  for (const Case& run : cases) {
    SCOPED_TRACE(std::string(run.com1) + (run.master ? " on the master" : " on the slave"));
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    const int line = run.master ? master : slave;
    const int flags_before = fcntl(line, F_GETFL);
    ASSERT_EQ(tcflow(line, TCOOFF), 0);
    const bool on_stdio = std::string(run.com1) == "stdio";
    const pid_t pid = StartDoor(run.com1, [&] {
      if (on_stdio) {
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
      } else {
        dup2(line, 3);
        fcntl(3, F_SETFD, 0);  // inherited also where the line is number 3 itself
      }
    });
    ASSERT_GT(pid, 0);
    // The door's error line cannot go out: it waits for the line.
    for (int i = 0; i < 20000 && !InAWait(pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(InAWait(pid));
    EXPECT_EQ(fcntl(line, F_GETFL), run.master ? flags_before | O_NONBLOCK : flags_before)
        << "the BBS's descriptor flags while the door waits";
    kill(pid, SIGTERM);
    const int status = ExitStatusWithin(pid, 20000);
    EXPECT_NE(status, -1) << "not ended within 20 s of SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143) << status;
    EXPECT_EQ(fcntl(line, F_GETFL), flags_before) << "the BBS's descriptor flags";
    close(slave);
    close(master);
  }
}

// The CP437 stream as a UTF-8 terminal must get it: bytes 80h-FFh as their
// glyphs, every other byte as it is.
std::string HighBytesAsUtf8(const std::string& cp437) {
  std::string out;
  for (const unsigned char c : cp437) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      AppendCp437Utf8(out, c);
    }
  }
  return out;
}

// Debian's Python, which has Debian's pyte, whatever python3 PATH finds first.
constexpr const char* kPython = "/usr/bin/python3";

bool HavePyte() {
  return std::system((std::string(kPython) + " -c 'import pyte' >/dev/null 2>&1").c_str()) == 0;
}

// The rows an 80 x 25 pyte terminal shows after these bytes, trailing
// blanks removed.
std::vector<std::string> PyteRows(const std::string& bytes, const std::string& cwd) {
  RunOptions options;
  options.program = kPython;
  options.args = {"-c",
                  "import sys, pyte\n"
                  "screen = pyte.Screen(80, 25)\n"
                  "pyte.ByteStream(screen).feed(sys.stdin.buffer.read())\n"
                  "print('\\n'.join(row.rstrip() for row in screen.display))\n"};
  options.stdin_bytes = bytes;
  options.cwd = cwd;
  options.dump_screen = false;
  const RunResult r = RunProgram(options);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
    rows.push_back(r.out.substr(start, end - start));
  }
  return rows;
}

// The error report's frame, as the caller's terminal must draw it.
const std::string kFrameRow = "  ───────[ ERROR INFORMATION ]─────────────────────────────────────";

// A BBS running the door on a pty whose caller's terminal speaks UTF-8:
// the terminal gets the door's stream coded, and shows the frame.
TEST_F(LineRun, AUtf8TerminalOnAPtyShowsTheBoxCharacters) {
  if (!HavePyte()) GTEST_SKIP() << "no pyte (Debian package python3-pyte)";
  for (int driver : {kFossilDriver, kUartDriver}) {
    SCOPED_TRACE(driver == kFossilDriver ? "FOSSIL" : "UART");
    const std::string raw = RawStream(driver);
    ASSERT_NE(raw.find('\xC4'), std::string::npos) << "the stream has box characters";
    test_support::PtyProgram door(Options("stdio,utf8", driver));
    const RunResult r = door.Wait();
    EXPECT_EQ(r.status, 103) << r.err;
    EXPECT_TRUE(door.shown() == HighBytesAsUtf8(raw)) << "the terminal got\n" << door.shown();
    const std::vector<std::string> rows = PyteRows(door.shown(), c.path());
    EXPECT_NE(std::find(rows.begin(), rows.end(), kFrameRow), rows.end())
        << testing::PrintToString(rows);
  }
}

// A BBS that hands its telnet caller's socket over as fd:3,telnet,utf8, the
// session negotiated binary already: after the door's offer, the data is the
// coded stream; byte 255 goes out as the UTF-8 of its glyph, never as IAC IAC.
TEST_F(LineRun, ATelnetCallerOnASocketGetsTheCodedStream) {
  if (!HavePyte()) GTEST_SKIP() << "no pyte (Debian package python3-pyte)";
  const std::string raw = RawStream(kFossilDriver);
  ASSERT_NE(raw.find('\xFF'), std::string::npos);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);  // the caller's end, which the door must not hold
  std::string wire;
  std::thread caller([&] { wire = ReadToEnd(fds[1]); });
  RunOptions options = Options("fd:3,telnet,utf8", kFossilDriver);
  options.program = "/bin/sh";
  options.args = {"-c", "exec \"$0\" TOP10 3<&" + std::to_string(fds[0]), program};
  const RunResult r = RunProgram(options);
  close(fds[0]);
  caller.join();
  close(fds[1]);
  EXPECT_EQ(r.status, 103) << r.err;
  const std::string offer("\xFF\xFB\x00\xFF\xFD\x00\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x01",
                          TelnetCodec::kOfferSize);
  ASSERT_EQ(wire.substr(0, offer.size()), offer) << "the commands as they are";
  const std::string data = wire.substr(offer.size());
  EXPECT_TRUE(data == HighBytesAsUtf8(raw)) << data;
  const std::vector<std::string> rows = PyteRows(data, c.path());
  EXPECT_NE(std::find(rows.begin(), rows.end(), kFrameRow), rows.end())
      << testing::PrintToString(rows);
}

}  // namespace
