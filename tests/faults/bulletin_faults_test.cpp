// Bulletins under faults of the host: a file-size limit, a full disk, and
// the process killed at random moments. The old bulletins survive byte for
// byte or the new ones are there whole; never an empty or cut bulletin, and
// a failed write leaves no other file behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include "faults_fixture.h"

namespace {

using faults_test::AnsiOf;
using faults_test::AsciiOf;
using faults_test::Entries;
using test_support::RunProgram;
using test_support::RunResult;

const std::string kOldAscii = "\fyesterday's plain bulletin\r\n";
const std::string kOldAnsi = "yesterday's colour bulletin\r\n";

class BulletinFaults : public faults_test::Board {
 protected:
  void WriteOldBulletins(const std::string& directory) {
    test_support::WriteFile(directory + "/TOP10.ASC", kOldAscii);
    test_support::WriteFile(directory + "/TOP10.ANS", kOldAnsi);
  }
  // The failed run reported the write error, and the directory holds what
  // it held before, the old bulletins byte for byte.
  void ExpectOldBulletinsKept(const RunResult& r, const std::string& directory,
                              const std::vector<std::string>& entries_before) {
    EXPECT_EQ(r.status, 101) << r.out << r.err;
    EXPECT_NE(r.out.find("Disk write error"), std::string::npos) << r.out;
    EXPECT_EQ(test_support::ReadFile(directory + "/TOP10.ASC"), kOldAscii);
    EXPECT_EQ(test_support::ReadFile(directory + "/TOP10.ANS"), kOldAnsi);
    EXPECT_EQ(Entries(directory), entries_before);
  }
};

TEST_F(BulletinFaults, AFileSizeLimitKeepsTheOldBulletins) {
  WriteOldBulletins(node_.path());
  const std::vector<std::string> before = Entries(node_.path());
  test_support::RunOptions options = Options(node_.path());
  options.file_size_limit = 1000;  // below the plain bulletin's size
  ExpectOldBulletinsKept(RunProgram(options), node_.path(), before);
}

// A door on its caller's pty under a BBS's `ulimit -f` of 100 to 1400 bytes
// (below the records' sizes): no kill by the limit. The run ends through its
// exit chain with the disk write error, the pty in the mode the BBS left it,
// each bulletin the old or the new one whole, the records as they were: the
// limit refuses both before a byte of them is written. The clock is set, so
// that the time left the door would write back is the record's own.
TEST_F(BulletinFaults, AFileSizeLimitEndsADoorThroughItsExitChain) {
  const std::string drop =
      test_support::DropRecord(false, 30).Byte(test_support::kComDriverOffset, 3).bytes;
  const std::string config = test_support::NodeConfiguration().bytes;
  for (const rlim_t limit : {100, 700, 1400}) {
    SCOPED_TRACE(std::to_string(limit) + " bytes");
    drive_c_.Write("PCE/PCEDOOR.DA0", drop);
    drive_c_.Write("PCE/EXPRESS.CF0", config);
    WriteOldBulletins(node_.path());
    test_support::RunOptions options = Options(node_.path());
    options.env["PCEXPRESS"] = "C:\\PCE";
    options.env["MOSSGATE_COM1"] = "stdio";
    options.env["MOSSGATE_FOSSIL"] = "on";
    options.env["MOSSGATE_SCREEN"] = "off";
    options.env["MOSSGATE_CLOCK"] = "2026-12-22T10:30:00";
    // The door inherits the limit, and SIGXFSZ at its default, as from a shell.
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    const rlimit limited = {limit, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    test_support::PtyProgram door(options);
    setrlimit(RLIMIT_FSIZE, &before);
    const RunResult r = door.Wait();
    EXPECT_FALSE(r.signalled) << "killed by signal " << r.status - 128;
    EXPECT_EQ(r.status, 101) << r.err;
    const termios now = door.ModeNow(), was = door.mode_before();
    EXPECT_TRUE(now.c_lflag == was.c_lflag && now.c_iflag == was.c_iflag &&
                now.c_oflag == was.c_oflag)
        << "the pty left as the door made it";
    const std::string ascii = node_.Read("TOP10.ASC"), ansi = node_.Read("TOP10.ANS");
    EXPECT_TRUE(ascii == kOldAscii || ascii == AsciiOf()) << ascii.size() << " bytes";
    EXPECT_TRUE(ansi == kOldAnsi || ansi == AnsiOf()) << ansi.size() << " bytes";
    EXPECT_EQ(drive_c_.Read("PCE/PCEDOOR.DA0"), drop);
    EXPECT_EQ(drive_c_.Read("PCE/EXPRESS.CF0"), config);
  }
}

TEST_F(BulletinFaults, AFullDiskKeepsTheOldBulletins) {
  if (geteuid() != 0) GTEST_SKIP() << "a full disk needs root, to mount a 16 KB tmpfs";
  faults_test::ScratchMount mount("size=16k,mode=0755");
  if (!mount.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  const test_support::ScratchDir& disk = mount.dir();
  disk.Write("MOSSGATE.CFG", faults_test::kColourCodes);
  WriteOldBulletins(disk.path());
  faults_test::FillDisk(disk.path());
  const std::vector<std::string> before = Entries(disk.path());
  ExpectOldBulletinsKept(RunProgram(Options(disk.path())), disk.path(), before);
}

// Killed at random moments around the bulletins' write: each bulletin is
// yesterday's or today's, whole, and a later run leaves no other file. The moment of the write is
// found first, as the point where the outcome turns from old to new.
TEST_F(BulletinFaults, AKillAtAnyMomentLeavesWholeBulletins) {
  int old_seen = 0, new_seen = 0;
  // Whether the run killed after that many microseconds left today's bulletin.
  auto killed_after = [&](long long moment_us) {
    WriteOldBulletins(node_.path());
    test_support::RunOptions options = Options(node_.path());
    options.kill_after_us = moment_us;
    RunProgram(options);
    const std::string ascii = node_.Read("TOP10.ASC");
    const std::string ansi = node_.Read("TOP10.ANS");
    EXPECT_TRUE(ascii == kOldAscii || ascii == AsciiOf())
        << "killed after " << moment_us << " us: " << ascii.size() << " bytes";
    EXPECT_TRUE(ansi == kOldAnsi || ansi == AnsiOf())
        << "killed after " << moment_us << " us: " << ansi.size() << " bytes";
    const bool today = ascii != kOldAscii;
    (today ? new_seen : old_seen) += 1;
    return today;
  };
  long long before = 0, after = 50000;  // the write lies between
  for (int step = 0; step < 8; ++step) {
    const long long middle = (before + after) / 2;
    (killed_after(middle) ? after : before) = middle;
  }
  std::mt19937 random(20261224);
  std::uniform_int_distribution<long long> moment_us(std::max(0LL, before - 2000), after + 2000);
  for (int round = 0; round < 40; ++round) killed_after(moment_us(random));
  // The moments fell on both sides of the write.
  EXPECT_GT(old_seen, 0);
  EXPECT_GT(new_seen, 0);
  // What a killed run left under a temporary name, the next run removes.
  EXPECT_EQ(RunProgram(Options(node_.path())).status, 0);
  EXPECT_EQ(Entries(node_.path()),
            (std::vector<std::string>{"MOSSGATE.CFG", "TOP10.ANS", "TOP10.ASC"}));
}

// Bulletins written in place by a run of uid 65534: where the directory is
// sticky and the old bulletins belong to another user (no rename over them),
// the directory takes no new file (no permission, no free inode), or the
// bulletin has a second hard link,
// while the bulletins themselves may be written. The old file stays the one
// the BBS reads (its owner, its inode, every name of it); a file-size limit
// or a full disk without room for the new text leaves it whole.
// The owners of old bulletins: root owns the node directory; a third user is
// neither its owner nor the running user.
constexpr uid_t kDirectoryOwner = 0, kThirdUser = 1;
struct InPlaceCase {
  const char* what;
  mode_t directory_mode;
  uid_t old_owner;
  bool second_name;  // TOP10.ASC also named ALSO.ASC
  bool full_disk;
  bool no_inode;   // the disk has room, but no inode for another file
  bool empty_old;  // the old bulletins hold no byte, so no space is held for the new
  long long file_size_limit;
  bool written;
};
const InPlaceCase kInPlaceCases[] = {
    {"sticky directory", 01777, kDirectoryOwner, false, false, false, false, -1, true},
    {"sticky directory, a third user's bulletins", 01777, kThirdUser, false, false, false, false,
     -1, true},
    {"sticky directory, a third user's bulletins, file-size limit", 01777, kThirdUser, false, false,
     false, false, 1000, false},
    {"sticky directory, file-size limit", 01777, kDirectoryOwner, false, false, false, false, 1000,
     false},
    {"sticky directory, full disk", 01777, kDirectoryOwner, false, true, false, false, -1, false},
    {"directory closed to new files", 0555, kDirectoryOwner, false, false, false, false, -1, true},
    {"directory closed to new files, file-size limit", 0555, kDirectoryOwner, false, false, false,
     false, 1000, false},
    // The new text fits in the space the old file holds already.
    {"directory closed to new files, full disk", 0555, kDirectoryOwner, false, true, false, false,
     -1, true},
    {"directory closed to new files, full disk, empty old bulletins", 0555, kDirectoryOwner, false,
     true, false, true, -1, false},
    {"a second hard link", 0777, kDirectoryOwner, true, false, false, false, -1, true},
    {"a second hard link, file-size limit", 0777, kDirectoryOwner, true, false, false, false, 1000,
     false},
    {"no free inode", 0777, kDirectoryOwner, false, false, true, false, -1, true},
    {"no free inode, file-size limit", 0777, kDirectoryOwner, false, false, true, false, 1000,
     false},
};

class InPlaceBulletins : public BulletinFaults,
                         public ::testing::WithParamInterface<InPlaceCase> {};

TEST_P(InPlaceBulletins, KeepTheOldOnesWholeUnderFaults) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as uid 65534";
  for (const std::string& path : {drive_c_.path(), drive_c_.File("BBS")}) chmod(path.c_str(), 0755);
  chmod(drive_c_.File("BBS/USERS.DAT").c_str(), 0666);
  const InPlaceCase& c = GetParam();
  faults_test::ScratchMount disk(c.no_inode ? "size=1m,nr_inodes=32,mode=0755"
                                            : "size=16k,mode=0755");
  if ((c.full_disk || c.no_inode) && !disk.mounted())
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  const test_support::ScratchDir& node = disk.dir();
  node.Write("MOSSGATE.CFG", faults_test::kColourCodes);
  chmod(node.File("MOSSGATE.CFG").c_str(), 0644);
  const std::string old_ascii = c.empty_old ? "" : kOldAscii;
  const std::string old_ansi = c.empty_old ? "" : kOldAnsi;
  node.Write("TOP10.ASC", old_ascii);
  node.Write("TOP10.ANS", old_ansi);
  for (const char* name : {"TOP10.ASC", "TOP10.ANS"}) {
    chmod(node.File(name).c_str(), 0666);
    ASSERT_EQ(chown(node.File(name).c_str(), c.old_owner, c.old_owner), 0);
  }
  if (c.second_name) {
    ASSERT_EQ(link(node.File("TOP10.ASC").c_str(), node.File("ALSO.ASC").c_str()), 0);
  }
  struct stat before_ascii;
  ASSERT_EQ(stat(node.File("TOP10.ASC").c_str(), &before_ascii), 0);
  if (c.full_disk) faults_test::FillDisk(node.path());
  for (int n = 0; c.no_inode; ++n) {
    const int fd = open(node.File("FILL" + std::to_string(n)).c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) break;
    close(fd);
  }
  chmod(node.path().c_str(), c.directory_mode);
  const std::vector<std::string> before = Entries(node.path());
  test_support::RunOptions options = Options(node.path());
  options.unprivileged = true;
  options.file_size_limit = c.file_size_limit;
  const RunResult r = RunProgram(options);
  if (c.written) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  } else {
    EXPECT_EQ(r.status, 101) << r.out << r.err;
    EXPECT_NE(r.out.find("Disk write error"), std::string::npos) << r.out;
  }
  EXPECT_EQ(node.Read("TOP10.ASC"), c.written ? AsciiOf() : old_ascii);
  EXPECT_EQ(node.Read("TOP10.ANS"), c.written ? AnsiOf() : old_ansi);
  if (c.second_name) {
    EXPECT_EQ(node.Read("ALSO.ASC"), node.Read("TOP10.ASC"));
  }
  EXPECT_EQ(Entries(node.path()), before);
  struct stat now;
  ASSERT_EQ(stat(node.File("TOP10.ASC").c_str(), &now), 0);
  EXPECT_EQ(now.st_ino, before_ascii.st_ino) << "another file took the bulletin's name";
  EXPECT_EQ(now.st_uid, c.old_owner);
  chmod(node.path().c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Cases, InPlaceBulletins, ::testing::ValuesIn(kInPlaceCases),
                         [](const ::testing::TestParamInfo<InPlaceCase>& info) {
                           return faults_test::CaseName(info.param.what);
                         });

}  // namespace
