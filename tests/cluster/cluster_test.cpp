// Nodes of one board on two machines that share its directory over a
// GlusterFS volume: the sharing's locks seen from the other machine, nodes of
// both machines at once, the user-file retry and a killed node across
// machines, and the leftover sweep that never removes the other machine's
// live temporary file. The machines are namespaces of this host
// (tests/cluster/gluster_machines.sh); cluster_test.sh makes them and names
// them in MOSSGATE_CLUSTER_ENV for this program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bbs_fixture.h"
#include "faults/faults_fixture.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/holding_process.h"
#include "platform/settings/host_settings.h"
#include "test_support.h"

namespace {

using test_support::RunOptions;
using test_support::RunResult;

// What gluster_machines.sh wrote: the first process of each machine's
// namespaces, the volume's mount point (the same path on both) and the brick.
struct Machines {
  pid_t a = 0, b = 0;
  std::string mount, brick;
};

const Machines& TheMachines() {
  static const Machines machines = [] {
    Machines m;
    const char* env = std::getenv("MOSSGATE_CLUSTER_ENV");
    std::ifstream file(env != nullptr ? env : "");
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(file, line);) {
      const std::size_t equals = line.find('=');
      if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    m.a = std::atoi(values["MACHINE_A"].c_str());
    m.b = std::atoi(values["MACHINE_B"].c_str());
    m.mount = values["MOUNT"];
    m.brick = values["BRICK"];
    return m;
  }();
  return machines;
}

// Joins this process to a machine's mount and network namespaces: the volume
// as that machine's client sees it. (Its pid namespace takes only children.)
bool EnterMachine(pid_t machine) {
  for (const auto& [name, type] : {std::pair{"net", CLONE_NEWNET}, std::pair{"mnt", CLONE_NEWNS}}) {
    const int fd = open(("/proc/" + std::to_string(machine) + "/ns/" + name).c_str(), O_RDONLY);
    if (fd < 0 || setns(fd, type) != 0) return false;
    close(fd);
  }
  return true;
}

// Runs body in a child process on machine; its exit status.
int OnMachine(pid_t machine, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int status = 99;
    try {
      if (EnterMachine(machine)) status = body();
    } catch (...) {
      status = 98;
    }
    _exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Path(const std::string& name) {
  return TheMachines().mount + "/" + name;
}

void WriteOn(pid_t machine, const std::string& name, const std::string& bytes) {
  ASSERT_EQ(OnMachine(machine,
                      [&] {
                        std::filesystem::create_directories(
                            std::filesystem::path(Path(name)).parent_path());
                        test_support::WriteFile(Path(name), bytes);
                        return 0;
                      }),
            0)
      << name;
}

const std::string kStaleOpen = std::string("(open: ") + std::strerror(ESTALE) + ")";

// A file's bytes, or why they could not be read; never throws (a child
// process must end in _exit).
std::string ReadWhole(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string("(open: ") + std::strerror(errno) + ")";
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
  const int error = errno;
  close(fd);
  return n < 0 ? std::string("(read: ") + std::strerror(error) + ")" : bytes;
}

// Everything until the end of fd's stream.
std::string ReadToEnd(int fd) {
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
  return bytes;
}

// What body gives, made in a child process on machine.
std::string FromMachine(pid_t machine, const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "(no pipe)";
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    if (!EnterMachine(machine)) _exit(99);
    const std::string bytes = body();
    _exit(write(pipe_fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) ? 0
                                                                                               : 1);
  }
  close(pipe_fds[1]);
  std::string bytes = ReadToEnd(pipe_fds[0]);
  close(pipe_fds[0]);
  waitpid(pid, nullptr, 0);
  return bytes;
}

// A file as the machine reads it.
std::string ReadOn(pid_t machine, const std::string& name) {
  return FromMachine(machine, [&] { return ReadWhole(Path(name)); });
}

// The names in a directory of the volume, as the machine lists them.
std::vector<std::string> ListOn(pid_t machine, const std::string& name) {
  const std::string names = FromMachine(machine, [&] {
    std::string names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Path(name), error))
      names += entry.path().filename().string() + "\n";
    return names;
  });
  std::vector<std::string> list;
  for (std::size_t start = 0, end; (end = names.find('\n', start)) != std::string::npos;
       start = end + 1)
    list.push_back(names.substr(start, end - start));
  std::sort(list.begin(), list.end());
  return list;
}

// The platform's drive C on the volume, for opens made by a test process.
void UseVolumeAsDriveC() {
  HostSettings settings;
  settings.drive_roots['C' - 'A'] = TheMachines().mount;
  UseHostSettings(settings);
}

// A node of machine: `mossgate ARGS` in the node directory NODE of the
// volume, in the machine's network, mount and pid namespaces.
RunOptions NodeRun(pid_t machine, std::vector<std::string> args,
                   std::map<std::string, std::string> env = {}) {
  RunOptions options;
  options.program = "/usr/bin/nsenter";
  // The node directory is the machine's own view of it: entered once inside.
  options.args = {"-t",           std::to_string(machine),   "-m",           "-n", "-p", "--",
                  "/usr/bin/env", "--chdir=" + Path("NODE"), MOSSGATE_BINARY};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env = std::move(env);
  options.env["MOSSGATE_DRIVE_C"] = TheMachines().mount;
  options.cwd = "/";
  options.dump_screen = false;
  return options;
}

using faults_test::AsciiOf;
using faults_test::kColourCodes;
using faults_test::kUsers;

class Cluster : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TheMachines().a <= 0 || TheMachines().b <= 0)
      GTEST_SKIP() << "no machines: run through tests/cluster/cluster_test.sh";
    WriteOn(a(), "BBS/USERS.DAT", test_support::UserFileBytes(kUsers));
    WriteOn(a(), "NODE/MOSSGATE.CFG", kColourCodes);
  }
  static pid_t a() { return TheMachines().a; }
  static pid_t b() { return TheMachines().b; }
};

// Byte-range locks of one machine's client as the other's sees them, open
// file description and process locks, at 0 and past 4 GiB (where the share
// marks lie): every conflict is seen, and no lock holds off one that does
// not conflict with it.
TEST_F(Cluster, ByteRangeLocksHoldAcrossTheMachines) {
  WriteOn(a(), "LOCKS", "locks");
  constexpr off_t kPast4GiB = (off_t{1} << 32) + 7;
  struct Case {
    const char* what;
    int command;  // F_OFD_SETLK or F_SETLK
    short held, asked;
    off_t held_start, asked_start;
    bool conflict;
  };
  const Case cases[] = {
      {"OFD write, write at 0", F_OFD_SETLK, F_WRLCK, F_WRLCK, 0, 0, true},
      {"OFD write, read at 0", F_OFD_SETLK, F_WRLCK, F_RDLCK, 0, 0, true},
      {"OFD read, read at 0", F_OFD_SETLK, F_RDLCK, F_RDLCK, 0, 0, false},
      {"OFD write, write past 4 GiB", F_OFD_SETLK, F_WRLCK, F_WRLCK, kPast4GiB, kPast4GiB, true},
      {"OFD read, write past 4 GiB", F_OFD_SETLK, F_RDLCK, F_WRLCK, kPast4GiB, kPast4GiB, true},
      {"OFD write past 4 GiB, write at the next byte", F_OFD_SETLK, F_WRLCK, F_WRLCK, kPast4GiB,
       kPast4GiB + 1, false},
      {"POSIX write, write at 0", F_SETLK, F_WRLCK, F_WRLCK, 0, 0, true},
      {"POSIX write, write past 4 GiB", F_SETLK, F_WRLCK, F_WRLCK, kPast4GiB, kPast4GiB, true},
  };
  const auto lock = [](int fd, int command, short type, off_t start) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = 1;
    return fcntl(fd, command, &range) == 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HoldingProcess holder(false, [&] {
      const int fd = EnterMachine(a()) ? open(Path("LOCKS").c_str(), O_RDWR) : -1;
      return fd >= 0 && lock(fd, c.command, c.held, c.held_start);
    });
    ASSERT_TRUE(holder.took());
    const int granted = OnMachine(b(), [&] {
      const int fd = open(Path("LOCKS").c_str(), O_RDWR);
      return fd >= 0 && lock(fd, c.command, c.asked, c.asked_start) ? 1 : 0;
    });
    EXPECT_EQ(granted, c.conflict ? 0 : 1);
    // Gone with its holder, also when that is killed.
    holder.Kill();
    EXPECT_EQ(OnMachine(b(),
                        [&] {
                          const int fd = open(Path("LOCKS").c_str(), O_RDWR);
                          return fd >= 0 && lock(fd, c.command, c.asked, c.asked_start) ? 1 : 0;
                        }),
              1)
        << "the killed holder's lock stayed";
  }
}

// DOS share modes between an open on one machine and one on the other, as
// DOS SHARE answers them on one machine.
TEST_F(Cluster, ShareModesHoldAcrossTheMachines) {
  struct Case {
    std::uint8_t held_access, held_sharing, asked_access, asked_sharing;
    bool admitted;
  };
  const Case cases[] = {
      {kAccessRead, kShareDenyAll, kAccessRead, kShareDenyNone, false},
      {kAccessReadWrite, kShareDenyWrite, kAccessRead, kShareDenyNone, true},
      {kAccessReadWrite, kShareDenyWrite, kAccessReadWrite, kShareDenyNone, false},
      {kAccessRead, kShareDenyNone, kAccessRead, kShareDenyWrite, true},
      {kAccessReadWrite, kShareDenyNone, kAccessRead, kShareDenyWrite, false},
      {kAccessRead, kShareDenyRead, kAccessWrite, kShareDenyNone, true},
  };
  UseVolumeAsDriveC();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.held_access) + "/" + std::to_string(c.held_sharing) + " then " +
                 std::to_string(c.asked_access) + "/" + std::to_string(c.asked_sharing));
    HoldingProcess holder(false, [&] {
      static RecordFile file;
      FileMode = DosOpenMode(c.held_access, c.held_sharing);
      return EnterMachine(a()) && OpenRecordFile(file, "C:\\BBS\\USERS.DAT", 1) == kDosOk;
    });
    ASSERT_TRUE(holder.took());
    EXPECT_EQ(OnMachine(b(),
                        [&] {
                          RecordFile file;
                          FileMode = DosOpenMode(c.asked_access, c.asked_sharing);
                          return static_cast<int>(OpenRecordFile(file, "C:\\BBS\\USERS.DAT", 1));
                        }),
              c.admitted ? kDosOk : kDosAccessDenied);
  }
  UseHostSettings(HostSettings{});
}

// Nodes on both machines at once, round after round, all writing the same
// bulletins and each its own records. Machine A's sysop is BOB, B's is CY,
// so each machine's bulletin is its own. Every run ends well, every record
// is written back, and a reader on each machine only ever finds a whole
// bulletin of one node (or the one before the first round).
TEST_F(Cluster, NodesOnBothMachinesAtOnce) {
  const int nodes = std::getenv("MOSSGATE_CLUSTER_NODES") != nullptr
                        ? std::atoi(std::getenv("MOSSGATE_CLUSTER_NODES"))
                        : 10;
  const int rounds = std::getenv("MOSSGATE_CLUSTER_ROUNDS") != nullptr
                         ? std::atoi(std::getenv("MOSSGATE_CLUSTER_ROUNDS"))
                         : 3;
  ASSERT_TRUE(nodes >= 1 && nodes <= 50 && rounds >= 1) << "1 to 50 nodes a machine";
  constexpr std::size_t kDropRecordSize = 1704, kNodeConfigSize = 15211;
  const std::string old_bulletin = "yesterday's bulletin\r\n";
  WriteOn(a(), "NODE/TOP10.ASC", old_bulletin);
  const std::string whole[] = {old_bulletin, AsciiOf("BOB"), AsciiOf("CY")};

  // Readers, one on each machine, until their pipe closes: each then
  // writes how many reads it made and what it found that is no whole
  // bulletin.
  struct Reader {
    pid_t pid = -1;
    int stop = -1, report = -1;
  };
  std::vector<Reader> readers;
  const auto start_reader = [&](pid_t machine) {
    int stop[2], report[2];
    Reader reader;
    if (pipe(stop) != 0 || pipe(report) != 0) return reader;
    reader.pid = fork();
    if (reader.pid == 0) {
      close(stop[1]);
      close(report[0]);
      // The readers started before keep only their own ends.
      for (const Reader& other : readers) {
        close(other.stop);
        close(other.report);
      }
      if (!EnterMachine(machine)) _exit(99);
      long reads = 0, stale = 0;
      std::string broken;
      struct pollfd until = {stop[0], POLLIN, 0};
      const std::string bulletin = Path("NODE/TOP10.ASC");
      while (poll(&until, 1, 0) == 0) {
        const std::string seen = ReadWhole(bulletin);
        // Renamed over between the lookup and the open: looked up again, as
        // any program reading a file another machine replaces must.
        if (seen == kStaleOpen) {
          ++stale;
          continue;
        }
        ++reads;
        if (seen != whole[0] && seen != whole[1] && seen != whole[2] && broken.empty())
          broken = seen.empty() ? "(empty)" : seen;
      }
      const std::string line = std::to_string(reads) + " reads, " + std::to_string(stale) +
                               " opens looked up again\n" + broken;
      _exit(write(report[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0
                                                                                            : 1);
    }
    close(stop[0]);
    close(report[1]);
    reader.stop = stop[1];
    reader.report = report[0];
    return reader;
  };
  const auto finish_reader = [](Reader& reader) {
    close(reader.stop);
    const std::string line = ReadToEnd(reader.report);
    close(reader.report);
    waitpid(reader.pid, nullptr, 0);
    return line;
  };
  readers.push_back(start_reader(a()));
  readers.push_back(start_reader(b()));

  const pid_t machines[] = {a(), b()};
  const char* sysops[] = {"BOB", "CY"};
  // A node's home directory, with its drop record and configuration: ten
  // nodes (0 to 9) to a home, a home of its own for each machine.
  const auto Home = [](int machine, int node) {
    return std::string("PCE") + "AB"[machine] + std::to_string(node / 10);
  };
  double seconds = 0;
  int runs_made = 0;
  for (int round = 0; round < rounds; ++round) {
    std::vector<RunOptions> runs;
    for (int m = 0; m < 2; ++m) {
      for (int node = 0; node < nodes; ++node) {
        const std::string pce = Home(m, node), number = std::to_string(node % 10);
        // Short records: a write-back shows as the file grown to its length.
        WriteOn(machines[m], pce + "/PCEDOOR.DA" + number,
                test_support::DropRecord(true, 30).bytes.substr(0, 1400));
        WriteOn(machines[m], pce + "/EXPRESS.CF" + number,
                test_support::NodeConfiguration(2, sysops[m]).bytes.substr(0, 15000));
        runs.push_back(
            NodeRun(machines[m], {"TOP10", "-N" + number}, {{"PCEXPRESS", "C:\\" + pce}}));
      }
    }
    const auto start = std::chrono::steady_clock::now();
    const std::vector<RunResult> results = test_support::RunTogether(runs);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    runs_made += static_cast<int>(runs.size());
    for (int m = 0; m < 2; ++m) {
      for (int node = 0; node < nodes; ++node) {
        const std::string pce = Home(m, node), number = std::to_string(node % 10);
        SCOPED_TRACE("round " + std::to_string(round) + ", machine " + "AB"[m] + ", node " +
                     std::to_string(node));
        const RunResult& r = results[m * nodes + node];
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        // Read back on the other machine.
        EXPECT_EQ(ReadOn(machines[1 - m], pce + "/PCEDOOR.DA" + number).size(), kDropRecordSize)
            << "drop record written back";
        EXPECT_EQ(ReadOn(machines[1 - m], pce + "/EXPRESS.CF" + number).size(), kNodeConfigSize)
            << "node configuration written back";
      }
    }
    const std::string bulletin = ReadOn(b(), "NODE/TOP10.ASC");
    EXPECT_TRUE(bulletin == whole[1] || bulletin == whole[2]) << bulletin;
  }
  for (Reader& reader : readers) {
    const std::string report = finish_reader(reader);
    const std::size_t newline = report.find('\n');
    ASSERT_NE(newline, std::string::npos) << report;
    EXPECT_GT(std::atol(report.c_str()), 0) << "reads";
    EXPECT_EQ(report.substr(newline + 1), "") << "a reader found a bulletin cut or mixed";
    std::printf("reader: %s\n", report.substr(0, newline).c_str());
  }
  std::printf("%d runs, %d nodes a machine at once: %.3f s a round\n", runs_made, nodes,
              seconds / rounds);
}

// Waits until the brick's file is opened (by any client of the volume): a
// node's open of it on either machine. False after 10 s.
bool AwaitOpenOnTheBrick(int watch_fd) {
  struct pollfd ready = {watch_fd, POLLIN, 0};
  if (poll(&ready, 1, 10'000) != 1) return false;
  char events[4096];
  return read(watch_fd, events, sizeof events) > 0;
}

// A node on machine A holding the user file deny-all (as a node's scan
// holds it deny-write): a node on machine B is refused and keeps trying; once
// the holder is killed, B's node gets the file and writes its bulletins.
// Held all the time, B's node gives up after its wait and finds no user
// file.
TEST_F(Cluster, TheUserFileRetryAndAKilledNodeAcrossTheMachines) {
  UseVolumeAsDriveC();
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "holder killed while B waits" : "held throughout");
    WriteOn(b(), "NODE/TOP10.ASC", "old");
    HoldingProcess holder(false, [&] {
      static RecordFile file;
      FileMode = DosOpenMode(kAccessRead, kShareDenyAll);
      return EnterMachine(a()) && OpenRecordFile(file, "C:\\BBS\\USERS.DAT", 1) == kDosOk;
    });
    ASSERT_TRUE(holder.took());
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(watch, (TheMachines().brick + "/BBS/USERS.DAT").c_str(), IN_OPEN),
              0);
    RunOptions run = NodeRun(b(), {"TOP10"});
    bool refused_first = false;
    run.during = [&](int) {
      if (!killed) return;
      // B's first open reached the server while A held the file.
      refused_first = AwaitOpenOnTheBrick(watch);
      holder.Kill();
    };
    const RunResult r = test_support::RunProgram(run);
    close(watch);
    if (killed) {
      EXPECT_TRUE(refused_first) << "no open of the user file seen on the brick";
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(ReadOn(a(), "NODE/TOP10.ASC"), AsciiOf());
    } else {
      EXPECT_EQ(r.status, kIoFileNotOpen) << r.out << r.err;
      EXPECT_NE(r.out.find(test_support::kMissingUserFileLine), std::string::npos) << r.out;
    }
  }
  UseHostSettings(HostSettings{});
}

// A writer on machine A at work on the bulletin under a temporary name (the
// volume has no unnamed files), and a node on machine B, whose pid
// namespace knows nothing of A's processes, writing the same bulletin: B's
// sweep leaves A's temporary alone while A lives, and removes it once A is
// killed and the server has let go of its lock.
TEST_F(Cluster, TheSweepNeverRemovesTheOtherMachinesLiveTemporary) {
  UseVolumeAsDriveC();
  WriteOn(a(), "NODE/TOP10.ASC", "old");
  WriteOn(a(), "NODE/TOP10.ANS", "old");
  const std::vector<std::string> before = ListOn(b(), "NODE");
  HoldingProcess writer(false, [&] {
    static TextFile file;
    return EnterMachine(a()) && CreateTextForOutput(file, "C:\\NODE\\TOP10.ASC") == kDosOk &&
           WriteText(file, std::string(20000, 'x')) == kDosOk;
  });
  ASSERT_TRUE(writer.took());
  const std::vector<std::string> writing = ListOn(b(), "NODE");
  ASSERT_EQ(writing.size(), before.size() + 1) << "no temporary name on the volume";

  const RunResult r = test_support::RunProgram(NodeRun(b(), {"TOP10"}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ListOn(a(), "NODE"), writing) << "the live writer's temporary was removed";
  writer.Kill();
  const RunResult after = test_support::RunProgram(NodeRun(b(), {"TOP10"}));
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  EXPECT_EQ(ListOn(a(), "NODE"), before) << "the killed writer's leftover stayed";
  EXPECT_EQ(ReadOn(a(), "NODE/TOP10.ASC"), AsciiOf());
  UseHostSettings(HostSettings{});
}

}  // namespace
