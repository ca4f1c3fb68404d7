// Terminating signals as a BBS and a sysop send them to a running door:
// SIGTERM and SIGHUP (time limit, node shut down, caller's pty closed), SIGINT
// and SIGQUIT (Ctrl-C, Ctrl-\), and every other signal from outside whose
// default action would end it. The door must end through its exit chain with
// 128 + the signal: records written back byte for byte, the screen dump
// written, the terminal given back; also while it waits on flow control or a
// key, or was stopped during its scan. Fault signals keep their default action.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bbs_fixture.h"
#include "caller_text/caller_output.h"
#include "door/door_startup.h"
#include "door_data/kit_run_values.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/halt.h"
#include "platform/pc/bios_interface.h"
#include "platform/pc/machine.h"
#include "platform/runtime.h"
#include "port/port_interface.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDir;

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// This process's environment with `set` put over it, as the strings of an
// exec's environment (made before the fork: the child may not allocate).
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& set) {
  std::vector<std::string> strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (set.count(text.substr(0, text.find('='))) == 0) strings.push_back(text);
  }
  for (const auto& [name, value] : set) strings.push_back(name + "=" + value);
  return strings;
}
// The other signals whose default action ends a process, as a stray kill, a
// timer or a CPU limit sends them: each ends the run as a stop does.
std::vector<int> OtherEndingSignals() {
  return {SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM, SIGPROF,      SIGPOLL,
          SIGPWR,  SIGXCPU, SIGSTKFLT, SIGRTMIN,  SIGRTMIN + 7, SIGRTMAX};
}
// Bound on every wait of these tests: reached only when something is wrong.
constexpr int kGiveUpMs = 10000;
// A door held by its line ends within this after the signal; a door that
// waited for the stuck line as at a normal end would take 5 s and more.
constexpr int kPromptMs = 4000;

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  return std::max(
      0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
}

// Waits until directory/name exists, woken by the directory's own events.
bool WaitForFile(const std::string& directory, const std::string& name) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return false;
  inotify_add_watch(watch, directory.c_str(), IN_CREATE | IN_MOVED_TO);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGiveUpMs);
  bool seen = false;
  while (!(seen = fs::exists(directory + "/" + name))) {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, MillisecondsLeft(deadline)) <= 0) break;
    char events[4096];
    while (read(watch, events, sizeof events) > 0) {
    }
  }
  close(watch);
  return seen;
}

// Waits for the child to end; one that does not is killed and reported.
int WaitForExit(pid_t pid, bool& ended_by_itself, int within_ms = kGiveUpMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(within_ms);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (MillisecondsLeft(deadline) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ended_by_itself = false;
      return status;
    }
    pollfd none{-1, 0, 0};
    poll(&none, 0, 2);
  }
  ended_by_itself = true;
  return status;
}

// A colour configuration that is a terminal nobody types on: the door's read
// of it waits for a line.
class HeldConfiguration {
 public:
  explicit HeldConfiguration(const ScratchDir& c) {
    if (openpty(&master_, &terminal_, nullptr, nullptr, nullptr) != 0) return;
    name_ = ttyname(terminal_);
    fs::remove(c.File("WORK/MOSSGATE.CFG"));
    fs::create_symlink(name_, c.File("WORK/MOSSGATE.CFG"));
  }
  ~HeldConfiguration() {
    close(master_);
    close(terminal_);
  }
  HeldConfiguration(const HeldConfiguration&) = delete;
  HeldConfiguration& operator=(const HeldConfiguration&) = delete;

  // Waits until the process waits in a read of the terminal: the kernel
  // names the call and its descriptor.
  bool WaitUntilRead(pid_t pid) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGiveUpMs);
    const std::string process = "/proc/" + std::to_string(pid);
    while (MillisecondsLeft(deadline) > 0) {
      std::istringstream call(test_support::ReadFile(process + "/syscall"));
      long number = -1;
      unsigned long descriptor = 0;
      std::error_code ignored;
      if (call >> number >> std::hex >> descriptor && number == SYS_read &&
          fs::read_symlink(process + "/fd/" + std::to_string(descriptor), ignored) == name_) {
        return true;
      }
      pollfd none{-1, 0, 0};
      poll(&none, 0, 1);
    }
    return false;
  }

 private:
  int master_ = -1, terminal_ = -1;
  std::string name_;
};

// A node on drive C: the drop record and node configuration in C:\PCE, the
// user file, and the work directory where the bulletins are written.
class StopSignalTest : public testing::Test {
 protected:
  ScratchDir c;
  std::string drop, config;
  const fs::file_time_type long_ago =
      fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

  void Node(bool local, int com_driver) {
    fs::remove_all(c.path());
    fs::create_directories(c.path() + "/PCE");
    fs::create_directories(c.path() + "/WORK");
    drop = test_support::DropRecord(local, 30, true)
               .Byte(test_support::kComDriverOffset, static_cast<std::uint8_t>(com_driver))
               .bytes;
    config = test_support::NodeConfiguration().bytes;
    c.Write("PCE/PCEDOOR.DA0", drop);
    c.Write("PCE/EXPRESS.CF0", config);
    fs::last_write_time(c.File("PCE/PCEDOOR.DA0"), long_ago);
    fs::last_write_time(c.File("PCE/EXPRESS.CF0"), long_ago);
    c.Write("BBS/USERS.DAT",
            test_support::UserFileBytes({{"ANN", "OSLO", 12}, {"BOB", "RIGA", 30}}));
    c.Write("WORK/MOSSGATE.CFG", "|07\r\n|14\r\n|15\r\n|11\r\n|00\r\n");
  }

  std::map<std::string, std::string> Environment() const {
    // The clock starts on a whole minute and the run ends within it: the
    // time left written back is the record's own 30 minutes.
    return {{"MOSSGATE_DRIVE_C", c.path()},
            {"PCEXPRESS", "C:\\PCE"},
            {"MOSSGATE_CLOCK", "2026-12-22T10:30:00"}};
  }

  // Runs the bulletin program and sends the signal once it waits in its
  // read of the colour configuration, a terminal nobody types on.
  RunResult RunAndSignal(int sig, std::map<std::string, std::string> extra_env) {
    const HeldConfiguration held(c);
    RunOptions options;
    options.args = {"TOP10"};
    options.env = Environment();
    for (auto& [name, value] : extra_env) options.env[name] = value;
    options.cwd = c.path() + "/WORK";
    bool reading = false;
    options.during = [&held, &reading, sig](int pid) {
      reading = held.WaitUntilRead(pid);
      kill(pid, sig);
    };
    RunResult r = RunProgram(options);
    EXPECT_TRUE(reading) << "the door never read the terminal";
    return r;
  }

  // Starts program as the door of a forked process, run by the platform as
  // the built program runs its own (RunDosProgram), in the work directory,
  // with COM1 on the inherited descriptor line_fd (none when -1).
  pid_t StartDoor(void (*program)(), int line_fd, bool fossil, bool hangup_ignored = false) {
    const std::string dump = DumpPath();
    const std::string work = c.path() + "/WORK";
    const pid_t pid = fork();
    if (pid != 0) return pid;
    for (auto& [name, value] : Environment()) setenv(name.c_str(), value.c_str(), 1);
    if (line_fd >= 0) {
      const int door_end = dup(line_fd);  // inherited: no close-on-exec
      setenv("MOSSGATE_COM1", ("fd:" + std::to_string(door_end)).c_str(), 1);
    }
    setenv("MOSSGATE_FOSSIL", fossil ? "on" : "off", 1);
    setenv("MOSSGATE_SCREEN", "off", 1);
    setenv("MOSSGATE_SCREEN_DUMP", dump.c_str(), 1);
    for (int sig : kStopSignals) signal(sig, SIG_DFL);
    if (hangup_ignored) signal(SIGHUP, SIG_IGN);
    if (chdir(work.c_str()) != 0) _exit(126);
    char name[] = "/bbs/doors/door";
    char no_carrier_check[] = "-C";
    char* argv[] = {name, no_carrier_check, nullptr};
    std::exit(RunDosProgram(2, argv, program, {"", ""}));
  }
  std::string DumpPath() const { return c.path() + "/WORK/.screen-dump"; }

  void ExpectRecordsWrittenBack() {
    EXPECT_EQ(c.Read("PCE/PCEDOOR.DA0"), drop);
    EXPECT_EQ(c.Read("PCE/EXPRESS.CF0"), config);
    EXPECT_GT(fs::last_write_time(c.File("PCE/PCEDOOR.DA0")), long_ago) << "drop record written";
    EXPECT_GT(fs::last_write_time(c.File("PCE/EXPRESS.CF0")), long_ago) << "configuration written";
  }

  void ExpectEndedInOrder(const RunResult& r, int sig) {
    EXPECT_FALSE(r.signalled) << "killed instead of ending in order";
    EXPECT_EQ(r.status, 128 + sig);
    ExpectRecordsWrittenBack();
    const std::vector<std::string> rows = test_support::ScreenRows(r.screen);
    ASSERT_EQ(rows.size(), 25u) << "screen dump written";
    EXPECT_NE(rows[2].find("MOSSGATE v1.0"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("Runtime error"), std::string::npos) << r.screen;
    EXPECT_EQ(r.out.find("VORLAN has intercepted"), std::string::npos) << r.out;
  }
};

TEST_F(StopSignalTest, ALocalRunEndsInOrder) {
  std::vector<int> signals(std::begin(kStopSignals), std::end(kStopSignals));
  for (int sig : OtherEndingSignals()) signals.push_back(sig);
  for (int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    Node(true, 0);
    const RunResult r = RunAndSignal(sig, {});
    ExpectEndedInOrder(r, sig);
  }
}

// The state letter of /proc/PID/stat ('T' once a SIGSTOP has stopped it).
char ProcessState(pid_t pid) {
  const std::string stat = test_support::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// A fault signal keeps its default action (the program cannot go on from
// one), a signal the default ignores changes nothing, and a job-control stop
// only stops the run until it is continued.
TEST_F(StopSignalTest, FaultSignalsKillAndJobControlKeepsItsMeaning) {
  struct Case {
    int sig;
    bool kills;
  };
  const Case cases[] = {{SIGSEGV, true}, {SIGBUS, true}, {SIGURG, false}, {SIGTSTP, false}};
  // A fault's default action would leave a core file: none is wanted here.
  rlimit core{};
  getrlimit(RLIMIT_CORE, &core);
  const rlimit no_core = {0, core.rlim_max};
  setrlimit(RLIMIT_CORE, &no_core);
  for (const Case& run : cases) {
    SCOPED_TRACE(strsignal(run.sig));
    Node(true, 0);
    RunOptions options;
    options.args = {"TOP10"};
    options.env = Environment();
    // A sanitizer's runtime would take the faults over.
    options.env["ASAN_OPTIONS"] = "handle_segv=0:handle_sigbus=0";
    options.env["TSAN_OPTIONS"] = "handle_segv=0:handle_sigbus=0";
    options.cwd = c.path() + "/WORK";
    // A fault comes while the door waits in its read of a terminal; the
    // others at any moment of the run, or even after it.
    std::optional<HeldConfiguration> held;
    if (run.kills) held.emplace(c);
    const std::string work = options.cwd;
    options.during = [&held, work, run](int pid) {
      if (held ? !held->WaitUntilRead(pid) : !WaitForFile(work, "TOP10.ANS")) return;
      kill(pid, run.sig);
      if (run.sig != SIGTSTP) return;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGiveUpMs);
      char state = '?';
      while ((state = ProcessState(pid)) != 'T' && state != 'Z' && state != '?' &&
             MillisecondsLeft(deadline) > 0) {
        sched_yield();
      }
      kill(pid, SIGCONT);
    };
    const RunResult r = RunProgram(options);
    if (run.kills) {
      EXPECT_TRUE(r.signalled) << r.status;
      EXPECT_EQ(r.status, 128 + run.sig);
    } else {
      EXPECT_FALSE(r.signalled);
      EXPECT_EQ(r.status, 0) << r.err;
    }
  }
  setrlimit(RLIMIT_CORE, &core);
}

// A user file of many blocks: the test holds the scan's first host read of
// it (a permission event, so the scan is known to be under way) and signals
// the door meanwhile. The door ends at its next file service, before any
// bulletin is written.
TEST_F(StopSignalTest, ASignalDuringTheScanEndsItBeforeAnyBulletin) {
  Node(true, 0);
  std::vector<test_support::TestUser> users;
  for (int i = 0; i < 2000; ++i)
    users.push_back({"USER " + std::to_string(i), "TOWN", static_cast<std::uint16_t>(i)});
  c.Write("BBS/USERS.DAT", test_support::UserFileBytes(users));
  const int reads = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY);
  if (reads < 0) GTEST_SKIP() << "no file permission events here: " << strerror(errno);
  ASSERT_EQ(fanotify_mark(reads, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD,
                          c.File("BBS/USERS.DAT").c_str()),
            0)
      << strerror(errno);
  bool signalled_during_read = false;
  RunOptions options;
  options.args = {"TOP10"};
  options.env = Environment();
  options.cwd = c.path() + "/WORK";
  options.during = [&](int pid) {
    pollfd p{reads, POLLIN, 0};
    fanotify_event_metadata event{};
    if (poll(&p, 1, kGiveUpMs) == 1 && read(reads, &event, sizeof event) == sizeof event) {
      if (event.pid == pid && (event.mask & FAN_ACCESS_PERM)) {
        kill(pid, SIGTERM);
        signalled_during_read = true;
      }
      const fanotify_response allow{event.fd, FAN_ALLOW};
      [[maybe_unused]] ssize_t n = write(reads, &allow, sizeof allow);
      close(event.fd);
    }
    close(reads);  // every later read goes on unasked
  };
  const RunResult r = RunProgram(options);
  ASSERT_TRUE(signalled_during_read);
  ExpectEndedInOrder(r, SIGTERM);
  EXPECT_FALSE(c.Exists("WORK/TOP10.ASC"));
  EXPECT_FALSE(c.Exists("WORK/TOP10.ANS"));
}

// The program holds the user file open and locked: one of its descriptors
// is that file and carries a lock (its fdinfo lists the locks placed through it).
bool HoldsLockedOpen(pid_t pid, const std::string& file) {
  const std::string process = "/proc/" + std::to_string(pid);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(process + "/fd", error)) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored) != file) continue;
    const std::string info =
        test_support::ReadFile(process + "/fdinfo/" + entry.path().filename().string());
    if (info.find("\nlock:") != std::string::npos) return true;
  }
  return false;
}

// A BBS that stops a node (SIGSTOP) while it scans, then asks it to end
// (SIGTERM) and continues it: whatever moment of the scan the stop came at,
// the run ends at its next file service, and no bulletin is written. Each
// round stops the scan at a moment of its own; a round whose stop came only
// once the file was closed is run again. MOSSGATE_STOPPED_SCAN_ROUNDS sets the
// number of rounds (a long run outside CI).
TEST_F(StopSignalTest, AStopDuringTheScanIsTakenAtTheNextFileService) {
  int rounds = 10;
  if (const char* asked = std::getenv("MOSSGATE_STOPPED_SCAN_ROUNDS")) rounds = std::atoi(asked);
  struct Case {
    const char* name;
    bool local;
    bool fossil;
  };
  const Case cases[] = {{"local", true, false}, {"FOSSIL", false, true}, {"UART", false, false}};
  std::vector<test_support::TestUser> users;
  for (int i = 0; i < 20000; ++i)
    users.push_back({"USER " + std::to_string(i), "TOWN", static_cast<std::uint16_t>(i)});
  const std::string user_file = test_support::UserFileBytes(users);
  std::mt19937 random(20270104);
  for (int round = 0; round < rounds; ++round) {
    const Case& run = cases[round % std::size(cases)];
    SCOPED_TRACE(std::string(run.name) + ", round " + std::to_string(round));
    Node(run.local, run.fossil ? 3 : 0);
    c.Write("BBS/USERS.DAT", user_file);
    const std::string held = test_support::RealPath(c.File("BBS/USERS.DAT"));
    const int after_us = std::uniform_int_distribution<int>(0, 20000)(random);
    bool stopped_in_scan = false;
    for (int attempt = 0; attempt < 20 && !stopped_in_scan; ++attempt) {
      std::optional<test_support::CallerPeer> caller;
      RunOptions options;
      options.args = {"TOP10"};
      options.env = Environment();
      if (!run.local) {
        caller.emplace();
        options.env["MOSSGATE_COM1"] = caller->Address();
        options.env["MOSSGATE_FOSSIL"] = run.fossil ? "on" : "off";
      }
      options.cwd = c.path() + "/WORK";
      options.during = [&](int pid) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kGiveUpMs);
        // Until the run has ended (a zombie) or the time is up.
        const auto running = [&] {
          const char state = ProcessState(pid);
          return state != 'Z' && state != '?' && MillisecondsLeft(deadline) > 0;
        };
        while (!HoldsLockedOpen(pid, held) && running()) sched_yield();
        std::this_thread::sleep_for(std::chrono::microseconds(after_us >> attempt));
        kill(pid, SIGSTOP);
        while (ProcessState(pid) != 'T' && running()) sched_yield();
        stopped_in_scan = HoldsLockedOpen(pid, held);
        if (stopped_in_scan) kill(pid, SIGTERM);
        kill(pid, SIGCONT);
      };
      const RunResult r = RunProgram(options);
      if (!stopped_in_scan) {
        fs::remove(c.File("WORK/TOP10.ASC"));
        fs::remove(c.File("WORK/TOP10.ANS"));
        continue;
      }
      ExpectEndedInOrder(r, SIGTERM);
      EXPECT_FALSE(c.Exists("WORK/TOP10.ASC"));
      EXPECT_FALSE(c.Exists("WORK/TOP10.ANS"));
    }
    ASSERT_TRUE(stopped_in_scan) << "no stop came during the scan";
  }
}

// The door waiting in its read of a colour configuration that is a terminal
// nobody types on: a signal ends that wait promptly, and the run in order.
TEST_F(StopSignalTest, ASignalEndsAFileReadThatWaits) {
  Node(true, 0);
  const HeldConfiguration held(c);
  const std::string dump = DumpPath();
  std::map<std::string, std::string> env = Environment();
  env["MOSSGATE_SCREEN"] = "off";
  env["MOSSGATE_SCREEN_DUMP"] = dump;
  std::vector<std::string> env_strings = EnvironmentWith(env);
  std::vector<char*> envp = test_support::PointersOf(env_strings);
  const std::string work = c.path() + "/WORK";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int sig : kStopSignals) signal(sig, SIG_DFL);
    if (chdir(work.c_str()) != 0) _exit(126);
    char* const argv[] = {const_cast<char*>(MOSSGATE_BINARY), const_cast<char*>("TOP10"), nullptr};
    execve(MOSSGATE_BINARY, argv, envp.data());
    _exit(127);
  }
  const bool reading = held.WaitUntilRead(pid);
  kill(pid, SIGTERM);
  bool ended = false;
  const int status = WaitForExit(pid, ended, kPromptMs);
  ASSERT_TRUE(reading) << "the door never read the terminal";
  ASSERT_TRUE(ended) << "not ended promptly after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 143);
  ExpectRecordsWrittenBack();
  EXPECT_TRUE(fs::exists(dump)) << "screen dump written";
  EXPECT_FALSE(c.Exists("WORK/TOP10.ANS"));
}

// A door on the BBS's pty as its stdio line, ended by a signal no BBS means
// as a stop while it waits in that read: the run ends in order, and the
// terminal has its modes back.
TEST_F(StopSignalTest, AnyEndingSignalGivesAStdioDoorsTerminalBack) {
  for (int sig : {SIGUSR1, SIGRTMIN}) {
    SCOPED_TRACE(strsignal(sig));
    Node(false, 3);
    const HeldConfiguration held(c);
    RunOptions options;
    options.args = {"TOP10"};
    options.env = Environment();
    options.env["MOSSGATE_COM1"] = "stdio";
    options.env["MOSSGATE_FOSSIL"] = "on";
    options.env["MOSSGATE_SCREEN"] = "off";
    options.cwd = c.path() + "/WORK";
    test_support::PtyProgram door(options);
    const bool reading = held.WaitUntilRead(door.pid());
    kill(door.pid(), sig);
    const RunResult r = door.Wait();
    ASSERT_TRUE(reading) << "the door never read the terminal";
    EXPECT_FALSE(r.signalled) << "killed instead of ending in order";
    EXPECT_EQ(r.status, 128 + sig) << r.err;
    EXPECT_TRUE(test_support::SameTerminalMode(door.ModeNow(), door.mode_before()))
        << "the terminal's modes put back";
    ExpectRecordsWrittenBack();
  }
}

// A stop whose exit chain cannot write the drop record back (a file-size
// limit below its size): the write's error is the status, not the stop's,
// so that the sysop learns the record was not written.
TEST_F(StopSignalTest, AWriteBackThatFailsAfterAStopIsTheStatus) {
  Node(true, 0);
  const HeldConfiguration held(c);
  RunOptions options;
  options.args = {"TOP10"};
  options.env = Environment();
  options.cwd = c.path() + "/WORK";
  options.file_size_limit = static_cast<long long>(drop.size()) - 200;
  bool reading = false;
  options.during = [&](int pid) {
    reading = held.WaitUntilRead(pid);
    kill(pid, SIGTERM);
  };
  const RunResult r = RunProgram(options);
  ASSERT_TRUE(reading) << "the door never read the terminal";
  EXPECT_FALSE(r.signalled);
  EXPECT_EQ(r.status, 101) << r.err;
  EXPECT_NE(r.screen.find("Runtime error 101"), std::string::npos) << r.screen;
}

// A caller on line over TCP, through the resident FOSSIL and through the
// door's own UART driver: the caller gets nothing (no report) and the line
// is closed at the end.
TEST_F(StopSignalTest, ARemoteRunEndsInOrderThroughEitherDriver) {
  for (const bool fossil : {true, false}) {
    for (int sig : kStopSignals) {
      SCOPED_TRACE(std::string(fossil ? "FOSSIL, " : "UART, ") + strsignal(sig));
      Node(false, fossil ? 3 : 0);
      test_support::CallerPeer caller;
      const RunResult r = RunAndSignal(
          sig, {{"MOSSGATE_COM1", caller.Address()}, {"MOSSGATE_FOSSIL", fossil ? "on" : "off"}});
      ExpectEndedInOrder(r, sig);
      EXPECT_EQ(caller.Received(), "");
    }
  }
}

// A door whose caller has stopped reading: output fills the line and the
// door waits for room, with carrier checking off (-C) for ever. While it
// waits it gives up its time slice (INT 15h); the first time it does, it
// leaves a marker file for the test.
std::string held_marker;
InterruptHandler bios_system_services = nullptr;
void MarkWaiting(Registers& r) {
  if (r.ax == kMultitaskerIdle && !held_marker.empty()) {
    close(open(held_marker.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    held_marker.clear();
  }
  bios_system_services(r);
}
void FloodingDoor() {
  StartPortLayer();
  Kit = KitRunValues{};
  Kit.FirstSwitchParameter = 1;
  DoorStartup();
  bios_system_services = GetIntVec(kIntSystemServices);
  SetIntVec(kIntSystemServices, MarkWaiting);
  for (;;) CallerWriteLn("A line of the bulletin for a caller who reads nothing more");
}

// Through either driver. A BBS that started the door with SIGHUP ignored
// (nohup) keeps it ignored: the SIGHUP sent first changes nothing.
TEST_F(StopSignalTest, ADoorHeldByFlowControlEndsPromptly) {
  struct Case {
    const char* name;
    bool fossil;
    bool hangup_ignored;
  };
  const Case cases[] = {
      {"FOSSIL", true, false},
      {"UART", false, false},
      {"UART, started with SIGHUP ignored", false, true},
  };
  for (const Case& run : cases) {
    SCOPED_TRACE(run.name);
    Node(false, run.fossil ? 3 : 0);
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    const int small = 4096;
    setsockopt(line[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(line[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    held_marker = c.path() + "/WORK/HELD";
    const pid_t pid = StartDoor(FloodingDoor, line[1], run.fossil, run.hangup_ignored);
    ASSERT_GE(pid, 0);
    close(line[1]);
    const bool waiting = WaitForFile(c.path() + "/WORK", "HELD");
    if (run.hangup_ignored) kill(pid, SIGHUP);
    kill(pid, SIGTERM);
    bool ended = false;
    const int status = WaitForExit(pid, ended, kPromptMs);
    close(line[0]);
    ASSERT_TRUE(waiting) << "the door never waited";
    ASSERT_TRUE(ended) << "not ended promptly after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 143);
    ExpectRecordsWrittenBack();
    EXPECT_TRUE(fs::exists(DumpPath())) << "screen dump written";
  }
}

// A door that ends by itself, with an exit procedure of its own that runs
// before the kit's and waits for the test: a signal that arrives while the
// chain runs interrupts nothing, and once the chain has ended the status is
// the signal's.
ExitProcedure kit_exit_procedure = nullptr;
std::string work_directory;
void ExitProcedureThatWaits() {
  ExitProc = kit_exit_procedure;
  close(open((work_directory + "/CHAIN").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  while (!fs::exists(work_directory + "/GO")) Delay(1);
  close(open((work_directory + "/AFTER").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
}
void DoorThatEnds() {
  StartPortLayer();
  Kit = KitRunValues{};
  Kit.FirstSwitchParameter = 1;
  DoorStartup();
  kit_exit_procedure = ExitProc;
  ExitProc = ExitProcedureThatWaits;
  Halt(0);
}

TEST_F(StopSignalTest, ASignalDuringTheExitChainIsHeldUntilItEnds) {
  Node(true, 0);
  work_directory = c.path() + "/WORK";
  const pid_t pid = StartDoor(DoorThatEnds, -1, false);
  ASSERT_GE(pid, 0);
  const bool in_chain = WaitForFile(work_directory, "CHAIN");
  // Pending before GO exists: the door takes the signal before it can see GO.
  kill(pid, SIGTERM);
  c.Write("WORK/GO", "");
  bool ended = false;
  const int status = WaitForExit(pid, ended);
  ASSERT_TRUE(in_chain);
  ASSERT_TRUE(ended);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 143);
  EXPECT_TRUE(c.Exists("WORK/AFTER")) << "the procedure ran to its end";
  ExpectRecordsWrittenBack();
  EXPECT_TRUE(fs::exists(DumpPath())) << "screen dump written";
}

// The local screen written as plain text to a pipe nobody reads (a pager
// that waits, a log reader that hung): the door blocks on it. A signal gives
// that output up, and the run still ends in order.
TEST_F(StopSignalTest, AStalledScreenDoesNotHoldTheDoor) {
  Node(true, 0);
  int screen[2];
  ASSERT_EQ(pipe2(screen, O_CLOEXEC), 0);
  fcntl(screen[1], F_SETPIPE_SZ, 4096);
  fcntl(screen[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, '.');
  while (write(screen[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(screen[1], F_SETFL, 0);  // the door gets the blocking pipe it would get
  const std::string dump = DumpPath();
  std::map<std::string, std::string> env = Environment();
  env["MOSSGATE_SCREEN"] = "plain";
  env["MOSSGATE_SCREEN_DUMP"] = dump;
  std::vector<std::string> env_strings = EnvironmentWith(env);
  std::vector<char*> envp = test_support::PointersOf(env_strings);
  const std::string work = c.path() + "/WORK";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(screen[1], STDOUT_FILENO);
    for (int sig : kStopSignals) signal(sig, SIG_DFL);
    if (chdir(work.c_str()) != 0) _exit(126);
    char* const argv[] = {const_cast<char*>(MOSSGATE_BINARY), const_cast<char*>("TOP10"), nullptr};
    execve(MOSSGATE_BINARY, argv, envp.data());
    _exit(127);
  }
  close(screen[1]);
  // Blocked writing its screen: the kernel names the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGiveUpMs);
  bool blocked = false;
  while (!blocked && MillisecondsLeft(deadline) > 0) {
    const std::string wchan = test_support::ReadFile("/proc/" + std::to_string(pid) + "/wchan");
    blocked = wchan.find("pipe_write") != std::string::npos;
    if (!blocked) {
      pollfd none{-1, 0, 0};
      poll(&none, 0, 1);
    }
  }
  kill(pid, SIGTERM);
  bool ended = false;
  const int status = WaitForExit(pid, ended, kPromptMs);
  close(screen[0]);
  ASSERT_TRUE(blocked) << "the door never blocked on its screen";
  ASSERT_TRUE(ended) << "not ended promptly after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 143);
  ExpectRecordsWrittenBack();
  EXPECT_TRUE(fs::exists(dump)) << "screen dump written";
}

// The viewer waiting for a key on the terminal it paints: a signal from
// outside, or Ctrl-C typed on that terminal, ends the wait and the run,
// and the terminal is given back.
TEST(KeyWaitTest, ASignalEndsTheWaitForAKey) {
  const std::string viewer = std::string(MOSSGATE_BUILD_DIR) + "/mossgate-view";
  if (!fs::exists(viewer)) GTEST_SKIP() << "mossgate-view not built";
  ScratchDir dir;
  dir.Write("B.ANS", "HELLO-FROM-THE-BULLETIN\r\n");
  struct Case {
    const char* name;
    int sig;
    bool typed;  // Ctrl-C typed on the terminal rather than kill(2)
  };
  const Case cases[] = {
      {"SIGTERM from the BBS", SIGTERM, false},
      {"SIGHUP from the BBS", SIGHUP, false},
      {"Ctrl-C typed", SIGINT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      for (int sig : kStopSignals) signal(sig, SIG_DFL);
      setenv("TERM", "xterm", 1);
      unsetenv("MOSSGATE_SCREEN");
      setenv("MOSSGATE_SCREEN_DUMP", (dir.path() + "/dump").c_str(), 1);
      execl(viewer.c_str(), "mossgate-view", "B.ANS", static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string shown;
    bool signalled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGiveUpMs);
    for (;;) {
      if (!signalled && shown.find("HELLO-FROM-THE-BULLETIN") != std::string::npos) {
        // Painted: the viewer is at its key wait, or about to be.
        if (c.typed) {
          ASSERT_EQ(write(master, "\x03", 1), 1);
        } else {
          kill(pid, c.sig);
        }
        signalled = true;
      }
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, MillisecondsLeft(deadline)) <= 0) break;
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;  // EIO: the viewer's side is closed
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    bool ended = false;
    const int status = WaitForExit(pid, ended);
    close(master);
    ASSERT_TRUE(signalled) << shown;
    ASSERT_TRUE(ended) << "still waiting for a key";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.sig);
    const std::size_t painted = shown.find("HELLO-FROM-THE-BULLETIN");
    EXPECT_NE(shown.find("\x1b[?1049l", painted), std::string::npos) << "alternate screen left";
    EXPECT_TRUE(dir.Exists("dump"));
    fs::remove(dir.File("dump"));
  }
}

}  // namespace
