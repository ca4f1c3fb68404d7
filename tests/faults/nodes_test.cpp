// Nodes of one board running at the same moment as separate processes on
// one user file, and a local user of another uid trying to get in their way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "faults_fixture.h"
#include "platform/dos/dos_file.h"
#include "platform/settings/host_settings.h"

namespace {

using faults_test::AnsiOf;
using faults_test::AsciiOf;
using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::RunTogether;
using test_support::ScratchDir;

class Nodes : public faults_test::Board {
 protected:
  // A node directory of its own: the colour codes and the node's
  // configuration naming its sysop.
  std::unique_ptr<ScratchDir> NodeDirectory(int node, const std::string& sysop) {
    auto directory = std::make_unique<ScratchDir>();
    directory->Write("MOSSGATE.CFG", faults_test::kColourCodes);
    AddNode(*directory, node, sysop);
    return directory;
  }
  void AddNode(const ScratchDir& directory, int node, const std::string& sysop) {
    directory.Write("EXPRESS.CF" + std::to_string(node),
                    test_support::NodeConfiguration(2, sysop).bytes);
  }
  RunOptions NodeRun(const ScratchDir& directory, int node) const {
    return Options(directory.path(), {"TOP10", "-N" + std::to_string(node)});
  }
};

// Every node scans the user file deny-write, so the scans take turns: each
// node waits for the others' holds and writes its bulletins.
TEST_F(Nodes, TwoAndThenTwentyNodesAtOnceAllSucceed) {
  std::vector<test_support::TestUser> users = faults_test::kUsers;
  for (int i = 0; i < 3000; ++i) users.push_back({"FILLER " + std::to_string(i), "TOWN", 0});
  drive_c_.Write("BBS/USERS.DAT", test_support::UserFileBytes(users));
  std::vector<app_test::ExpectedEntry> ranked = faults_test::Ranked();
  for (int i = 0; ranked.size() < 10; ++i)
    ranked.push_back({"FILLER " + std::to_string(i), "TOWN", 0});
  const std::string expected = app_test::ExpectedAscii(ranked);

  for (int count : {2, 20}) {
    SCOPED_TRACE(std::to_string(count) + " nodes");
    std::vector<std::unique_ptr<ScratchDir>> directories;
    std::vector<RunOptions> runs;
    for (int i = 0; i < count; ++i) {
      directories.push_back(NodeDirectory(i % 10, "THE SYSOP"));
      runs.push_back(NodeRun(*directories.back(), i % 10));
    }
    const std::vector<RunResult> results = RunTogether(runs);
    for (int i = 0; i < count; ++i) {
      EXPECT_EQ(results[i].status, 0) << "node " << i << results[i].out << results[i].err;
      EXPECT_EQ(directories[i]->Read("TOP10.ASC"), expected) << "node " << i;
    }
  }
}

// Two nodes whose sysops differ write the same bulletins at the same moment:
// afterwards each bulletin is one node's whole bulletin, in every round.
TEST_F(Nodes, TwoSysopsLeaveOneNodesWholeBulletin) {
  const std::string ascii[] = {AsciiOf("BOB"), AsciiOf("CY")};
  const std::string ansi[] = {AnsiOf("BOB"), AnsiOf("CY")};
  constexpr int kPairs = 10;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<ScratchDir>> directories;
    std::vector<RunOptions> runs;
    for (int pair = 0; pair < kPairs; ++pair) {
      directories.push_back(NodeDirectory(1, "BOB"));
      AddNode(*directories.back(), 2, "CY");
      runs.push_back(NodeRun(*directories.back(), 1));
      runs.push_back(NodeRun(*directories.back(), 2));
    }
    const std::vector<RunResult> results = RunTogether(runs);
    for (int pair = 0; pair < kPairs; ++pair) {
      SCOPED_TRACE("round " + std::to_string(round) + ", pair " + std::to_string(pair));
      EXPECT_EQ(results[2 * pair].status, 0) << results[2 * pair].out;
      EXPECT_EQ(results[2 * pair + 1].status, 0) << results[2 * pair + 1].out;
      const std::string plain = directories[pair]->Read("TOP10.ASC");
      const std::string colour = directories[pair]->Read("TOP10.ANS");
      EXPECT_TRUE(plain == ascii[0] || plain == ascii[1]) << plain;
      EXPECT_TRUE(colour == ansi[0] || colour == ansi[1]) << colour;
    }
  }
}

// A local user of another uid, who cannot open the board's files, can
// neither stall the run nor turn its sharing off, whatever that user
// plants where lock files once were kept.
TEST_F(Nodes, AUserOfAnotherUidCannotStallOrDisarmTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the other side as uid 65534";
  for (const std::string& path : {drive_c_.path(), drive_c_.File("BBS"), node_.path()})
    chmod(path.c_str(), 0755);
  for (const std::string& path : {drive_c_.File("BBS/USERS.DAT"), node_.File("MOSSGATE.CFG")})
    chmod(path.c_str(), 0600);
  AddNode(node_, 0, "THE SYSOP");
  chmod(node_.File("EXPRESS.CF0").c_str(), 0600);

  const std::string planted = "/tmp/mossgate-share-locks";
  const bool planted_here = access(planted.c_str(), F_OK) != 0;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t hostile = fork();
  if (hostile == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    if (planted_here) mkdir(planted.c_str(), 0755);
    HostSettings settings;
    settings.drive_roots['C' - 'A'] = drive_c_.path();
    settings.drive_roots['D' - 'A'] = node_.path();
    UseHostSettings(settings);
    static RecordFile held[3];
    const char* files[] = {"C:\\BBS\\USERS.DAT", "D:\\MOSSGATE.CFG", "D:\\EXPRESS.CF0"};
    char refused = 1;
    for (int i = 0; i < 3; ++i) {
      FileMode = DosOpenMode(kAccessRead, kShareDenyAll);
      refused &= OpenRecordFile(held[i], files[i], 1) == kDosAccessDenied;
    }
    if (write(ready[1], &refused, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char refused = 0;
  ASSERT_EQ(read(ready[0], &refused, 1), 1);
  close(ready[0]);
  EXPECT_EQ(refused, 1) << "the other user opened the board's files";

  const RunResult r = RunProgram(Options(node_.path()));
  kill(hostile, SIGKILL);
  waitpid(hostile, nullptr, 0);
  const std::vector<std::string> left_in_planted = access(planted.c_str(), F_OK) == 0
                                                       ? faults_test::Entries(planted)
                                                       : std::vector<std::string>{};
  if (planted_here) rmdir(planted.c_str());

  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(node_.Read("TOP10.ASC"), AsciiOf());
  if (planted_here) {
    EXPECT_TRUE(left_in_planted.empty());
  }
}

// A local user who may only read the board's files (mode 0644: the user
// file, the old bulletin, the drop record, the node configuration) takes a
// shared lock on each where the nodes keep their sharing: on one byte of
// it, or over all of it. The run neither waits nor is refused: it writes
// both bulletins and both records back; where the locks left no room for
// its marks, one line names each file whose sharing that user disarmed.
TEST_F(Nodes, AReaderLockingTheSharingBytesNeitherStallsNorRefusesTheRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the other side as uid 65534";
  constexpr std::size_t kDropRecordSize = 1704, kNodeConfigSize = 15211;
  struct Case {
    const char* what;
    off_t start, length;  // 0: to the end of every offset
    bool disarmed;
  };
  const Case cases[] = {
      {"the byte at 4 GiB + 3", (off_t{1} << 32) + 3, 1, false},
      {"every byte from 4 GiB on", off_t{1} << 32, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Short records: a write-back shows as the file grown to its full length.
    drive_c_.Write("PCE/PCEDOOR.DA0", test_support::DropRecord(false, 30)
                                          .Byte(test_support::kComDriverOffset, 3)  // FOSSIL
                                          .bytes.substr(0, 1400));
    drive_c_.Write("PCE/EXPRESS.CF0", test_support::NodeConfiguration().bytes.substr(0, 15000));
    node_.Write("TOP10.ASC", "yesterday's bulletin\r\n");
    const std::vector<std::string> files = {drive_c_.File("BBS/USERS.DAT"), node_.File("TOP10.ASC"),
                                            drive_c_.File("PCE/PCEDOOR.DA0"),
                                            drive_c_.File("PCE/EXPRESS.CF0")};
    for (const std::string& path :
         {drive_c_.path(), drive_c_.File("BBS"), drive_c_.File("PCE"), node_.path()})
      chmod(path.c_str(), 0755);
    for (const std::string& file : files) chmod(file.c_str(), 0644);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t reader = fork();
    if (reader == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
      char locked = 1;
      for (const std::string& file : files) {
        const int fd = open(file.c_str(), O_RDONLY);
        struct flock lock = {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = c.start;
        lock.l_len = c.length;
        locked &= fd >= 0 && open(file.c_str(), O_WRONLY) < 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0;
      }
      if (write(ready[1], &locked, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char locked = 0;
    ASSERT_EQ(read(ready[0], &locked, 1), 1);
    close(ready[0]);
    RunOptions options = Options(node_.path());
    options.env["PCEXPRESS"] = "C:\\PCE";
    // /dev/zero: a line whose input never ends (the end of /dev/null's would be a
    // hang-up, seen by whichever carrier check comes after it under load).
    options.env["MOSSGATE_COM1"] = "/dev/zero";
    options.env["MOSSGATE_FOSSIL"] = "on";
    const RunResult r = locked ? RunProgram(options) : RunResult{};
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    ASSERT_EQ(locked, 1) << "the reader could not take its locks";

    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(node_.Read("TOP10.ASC"), AsciiOf());
    EXPECT_EQ(node_.Read("TOP10.ANS"), AnsiOf());
    EXPECT_EQ(drive_c_.Read("PCE/PCEDOOR.DA0").size(), kDropRecordSize)
        << "drop record written back";
    EXPECT_EQ(drive_c_.Read("PCE/EXPRESS.CF0").size(), kNodeConfigSize)
        << "node configuration written back";
    if (c.disarmed) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
      for (const char* name : {"USERS.DAT", "TOP10.ASC", "PCEDOOR.DA0", "EXPRESS.CF0"})
        EXPECT_NE(r.err.find(name), std::string::npos) << name << ": " << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace

// The user file's owner holds a lease on it (as a file server's oplock or
// delegation): an open by the run is refused while the owner is told to let
// go, as another node's hold is, and the run tries it again until the owner
// has; the bulletins are written.
TEST_F(Nodes, AnOwnersLeaseOnTheUserFileIsWaitedForAsAnotherNodesHold) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the file's owner and a second uid";
  constexpr uid_t kOwner = 1;
  const std::string users = drive_c_.File("BBS/USERS.DAT");
  for (const std::string& path : {drive_c_.path(), drive_c_.File("BBS")}) chmod(path.c_str(), 0755);
  ASSERT_EQ(chown(users.c_str(), kOwner, kOwner), 0);
  chmod(users.c_str(), 0666);  // the scan opens it for reading and writing
  chmod(node_.path().c_str(), 0777);
  // The owner takes a write lease, waits for the notice that another open
  // wants the file, and gives the lease up; it tells the test "l" once it
  // holds the lease and "b" once it was asked to break it.
  int told[2];
  ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
  const pid_t owner = fork();
  if (owner == 0) {
    sigset_t notice;
    sigemptyset(&notice);
    sigaddset(&notice, SIGIO);
    sigprocmask(SIG_BLOCK, &notice, nullptr);
    if (setgid(kOwner) != 0 || setuid(kOwner) != 0) _exit(1);
    const int fd = open(users.c_str(), O_RDONLY);
    if (fd < 0 || fcntl(fd, F_SETLEASE, F_WRLCK) != 0) _exit(2);
    if (write(told[1], "l", 1) != 1) _exit(3);
    siginfo_t info;
    timespec patience = {10, 0};
    if (sigtimedwait(&notice, &info, &patience) != SIGIO) _exit(4);
    if (write(told[1], "b", 1) != 1 || fcntl(fd, F_SETLEASE, F_UNLCK) != 0) _exit(5);
    _exit(0);
  }
  close(told[1]);
  char leased = 0;
  ASSERT_EQ(read(told[0], &leased, 1), 1) << "the owner took no lease";
  test_support::RunOptions options = Options(node_.path());
  options.unprivileged = true;
  const RunResult r = RunProgram(options);
  char broken = 0;
  EXPECT_EQ(read(told[0], &broken, 1), 1);
  EXPECT_EQ(broken, 'b') << "the run's open never met the lease";
  close(told[0]);
  int status = 0;
  waitpid(owner, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(node_.Read("TOP10.ASC"), AsciiOf());
}
