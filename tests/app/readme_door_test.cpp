// The README's door lines, taken from README.md and run by /bin/sh as written
// on the demo BBS that make_demo_bbs writes: node 1's caller on COM1 through
// the FOSSIL driver, handed over as descriptor 3, as standard input and
// output, and as a telnet caller on a listening port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bbs_fixture.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

const std::string kBuildDir = MOSSGATE_BUILD_DIR;

// Every shell command of README.md that runs the door on node 1, each with
// its continuation lines joined.
std::vector<std::string> ReadmeDoorLines() {
  std::ifstream readme(std::string(MOSSGATE_SOURCE_DIR) + "/README.md");
  std::vector<std::string> lines;
  std::string line, command;
  while (std::getline(readme, line)) {
    if (line.rfind("    ", 0) != 0) continue;
    command += line.substr(4);
    if (!command.empty() && command.back() == '\\') {
      command.back() = '\n';
      continue;
    }
    if (command.find("mossgate TOP10 -N1") != std::string::npos) lines.push_back(command);
    command.clear();
  }
  return lines;
}

bool ReadmeHasLine(const std::string& wanted) {
  std::ifstream readme(std::string(MOSSGATE_SOURCE_DIR) + "/README.md");
  std::string line;
  while (std::getline(readme, line))
    if (line == wanted) return true;
  return false;
}

// Reads fd until its end (or 10 seconds without a byte).
std::string ReadToEnd(int fd) {
  std::string data;
  char buffer[4096];
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

// A shell of its own session (no controlling terminal) in `dir`, running
// `script` with the BBS's descriptors: `line` as descriptor 3 or as standard
// input and output; the built programs on PATH as after an install.
class Shell {
 public:
  Shell(const std::string& dir, const std::string& script, int fd3, int stdio) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const std::string path = "PATH=" + kBuildDir + ":/usr/bin:/bin";
    const std::string out = dir + "/shell.out";
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      const int null = open("/dev/null", O_RDWR);
      const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(stdio >= 0 ? stdio : null, 0);
      dup2(stdio >= 0 ? stdio : out_fd, 1);
      dup2(err[1], 2);
      if (fd3 >= 0) {
        dup2(fd3, 3);
      } else {
        close(3);
      }
      if (chdir(dir.c_str()) != 0) _exit(126);
      char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                            const_cast<char*>(script.c_str()), nullptr};
      char* const envp[] = {const_cast<char*>(path.c_str()), nullptr};
      execve("/bin/sh", argv, envp);
      _exit(127);
    }
    close(err[1]);
    err_fd_ = err[0];
  }
  ~Shell() {
    if (pid_ > 0) Wait();
    close(err_fd_);
  }
  // Reads standard error until text has come (true) or it ended.
  bool ErrorUntil(const std::string& text) {
    char buffer[4096];
    pollfd p{err_fd_, POLLIN, 0};
    while (err_.find(text) == std::string::npos) {
      if (poll(&p, 1, 10000) <= 0) return false;
      const ssize_t n = read(err_fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      err_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  int Wait() {
    err_ += ReadToEnd(err_fd_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& err() const { return err_; }

 private:
  pid_t pid_ = -1;
  int err_fd_ = -1;
  std::string err_;
};

enum class Line { kFd3, kStdio, kTelnet };

// What the caller's end received once the door ended, with the shell's status.
struct DoorRun {
  int status = -1;
  std::string caller;
  std::string err;
};

// The telnet client's answers to the door's offer: binary, suppressed
// go-ahead both ways, the door's echo.
const char kAnswers[] = "\xFF\xFD\x00\xFF\xFB\x00\xFF\xFD\x03\xFF\xFB\x03\xFF\xFD\x01";
const std::string kTelnetAnswers(kAnswers, sizeof kAnswers - 1);

// The data of a telnet stream, its commands left out.
std::string TelnetData(const std::string& wire) {
  std::string data;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] != '\xFF') {
      data.push_back(wire[i]);
    } else if (i + 1 < wire.size() && wire[i + 1] == '\xFF') {
      data.push_back(wire[++i]);
    } else {
      i += i + 1 < wire.size() && wire[i + 1] >= '\xFB' && wire[i + 1] <= '\xFE' ? 2 : 1;
    }
  }
  return data;
}

class ReadmeDoor : public testing::Test {
 protected:
  ScratchDir top;  // holds demo/, as the repository does after scripts/demo.sh
  std::string demo = top.path() + "/demo";

  void SetUp() override {
    const std::string make = kBuildDir + "/make_demo_bbs " + demo;
    ASSERT_EQ(std::system(make.c_str()), 0);
  }

  DoorRun RunLine(Line kind, std::string line) {
    DoorRun run;
    if (kind == Line::kTelnet) {
      // The port is the only change to the line, so that a busy 2323 on the
      // test machine does not fail the test.
      int port = 0;
      close(test_support::ListenOnLoopback(port));
      line.replace(line.find("2323"), 4, std::to_string(port));
      Shell shell(top.path(), "cd demo\n" + line, -1, -1);
      const int caller =
          shell.ErrorUntil("waiting for a caller") ? test_support::ConnectToLoopback(port) : -1;
      if (caller < 0) {
        ADD_FAILURE() << "no door listening: " << shell.err();
        return run;
      }
      EXPECT_EQ(write(caller, kTelnetAnswers.data(), kTelnetAnswers.size()),
                static_cast<ssize_t>(kTelnetAnswers.size()));
      run.caller = TelnetData(ReadToEnd(caller));
      close(caller);
      run.status = shell.Wait();
      run.err = shell.err();
      return run;
    }
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Shell shell(top.path(), "cd demo\n" + line, kind == Line::kFd3 ? pair[1] : -1,
                kind == Line::kStdio ? pair[1] : -1);
    close(pair[1]);
    run.caller = ReadToEnd(pair[0]);
    close(pair[0]);
    run.status = shell.Wait();
    run.err = shell.err();
    return run;
  }

  std::string Bulletin() const {
    return fs::exists(demo + "/TOP10.ASC") ? test_support::ReadFile(demo + "/TOP10.ASC") : "";
  }
};

TEST_F(ReadmeDoor, RunAsWrittenInTheDemo) {
  EXPECT_TRUE(ReadmeHasLine("    cd demo")) << "the README says where to stand";
  const std::vector<std::string> lines = ReadmeDoorLines();
  std::vector<Line> kinds;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    // socat's line runs the door as the standard I/O line does, behind socat's own listener.
    if (line.find("socat") != std::string::npos) continue;
    const Line kind = line.find("MOSSGATE_COM1=fd:3 ") != std::string::npos    ? Line::kFd3
                      : line.find("MOSSGATE_COM1=stdio ") != std::string::npos ? Line::kStdio
                                                                               : Line::kTelnet;
    ASSERT_TRUE(kind != Line::kTelnet ||
                line.find("MOSSGATE_COM1=listen:127.0.0.1:2323,telnet") != std::string::npos);
    kinds.push_back(kind);
    fs::remove(demo + "/TOP10.ASC");
    const DoorRun run = RunLine(kind, line);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.caller, "") << "a caller sees nothing of a successful run";
    // Node 1's configuration names the sysop, who is left out.
    EXPECT_NE(Bulletin().find("CORDELIA BLACKWOOD"), std::string::npos);
    EXPECT_EQ(Bulletin().find("GRETA HOLLOWAY"), std::string::npos);
  }
  EXPECT_EQ(kinds, (std::vector<Line>{Line::kTelnet, Line::kFd3, Line::kStdio}))
      << "the telnet try, the descriptor 3 line and the standard I/O line";
}

// A run that fails sends the caller the run-time error report, and its status
// tells the BBS; the telnet try's caller gets its frame in UTF-8, as the
// README says.
TEST_F(ReadmeDoor, AFailedRunSendsTheCallerTheErrorReport) {
  fs::remove(demo + "/MOSSGATE.CFG");
  int tried = 0;
  for (const std::string& line : ReadmeDoorLines()) {
    const bool telnet = line.find("MOSSGATE_COM1=listen:") != std::string::npos;
    if (!telnet && line.find("MOSSGATE_COM1=fd:3 ") == std::string::npos) continue;
    SCOPED_TRACE(line);
    ++tried;
    const DoorRun run = RunLine(telnet ? Line::kTelnet : Line::kFd3, line);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.caller.find("intercepted a run-time error"), std::string::npos) << run.caller;
    EXPECT_NE(run.caller.find("DOS ERROR: File not found"), std::string::npos) << run.caller;
    EXPECT_NE(run.caller.find(telnet ? "\u2500\u2500\u2500" : "\xC4\xC4\xC4"), std::string::npos)
        << run.caller;
  }
  EXPECT_EQ(tried, 2) << "the telnet try and the descriptor 3 line";
}

// The README's nightly cron line, run as cron runs it (no terminal, the
// BBS's settings in its environment): a good night prints nothing, so cron
// mails nothing, and the page is there.
TEST_F(ReadmeDoor, TheCronLinePrintsNothingOnAGoodNight) {
  std::ifstream readme(std::string(MOSSGATE_SOURCE_DIR) + "/README.md");
  std::string cron_line;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("    ", 0) == 0 && line.find("mossgate-view --html") != std::string::npos)
      cron_line = line.substr(4);
  }
  ASSERT_NE(cron_line.find("/var/www/bbs/top10.html"), std::string::npos) << cron_line;
  // The demo is drive C, so the page's path is below it.
  fs::create_directories(demo + "/var/www/bbs");
  Shell shell(top.path(),
              "cd demo\nexport MOSSGATE_DRIVE_C=\"$PWD\" PCEXPRESS='C:\\PCE'\n" + cron_line, -1,
              -1);
  EXPECT_EQ(shell.Wait(), 0) << shell.err();
  EXPECT_EQ(shell.err(), "");
  EXPECT_EQ(test_support::ReadFile(top.path() + "/shell.out"), "");
  EXPECT_NE(test_support::ReadFile(demo + "/var/www/bbs/top10.html").find("CORDELIA BLACKWOOD"),
            std::string::npos);
}

}  // namespace
