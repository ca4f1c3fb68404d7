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
// each bulletin the old or the new one whole, the records as they were.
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
  // The rest of the disk is taken, to the last byte.
  {
    const int fd = open(disk.File("FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    for (std::size_t size = block.size(); size > 0; size /= 2) {
      while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
      }
    }
    close(fd);
  }
  const std::vector<std::string> before = Entries(disk.path());
  ExpectOldBulletinsKept(RunProgram(Options(disk.path())), disk.path(), before);
}

// Killed at random moments around the bulletins' write: each bulletin is
// yesterday's or today's, whole. The moment of the write is found first, as
// the point where the outcome turns from old to new.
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
}

// Bulletins written in place by a run of uid 65534: where the directory is
// sticky and the old bulletins belong to another user (no rename over them),
// or the directory takes no new file, while the bulletins themselves may be
// written. The old file stays the one the BBS reads (its owner, its inode);
// a file-size limit or a full disk without room for the new text leaves it
// whole.
TEST_F(BulletinFaults, BulletinsWrittenInPlaceByAnotherUserKeepTheOldOnesWholeUnderFaults) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as uid 65534";
  for (const std::string& path : {drive_c_.path(), drive_c_.File("BBS")}) chmod(path.c_str(), 0755);
  chmod(drive_c_.File("BBS/USERS.DAT").c_str(), 0666);
  struct Case {
    const char* what;
    mode_t directory_mode;
    bool full_disk;
    long long file_size_limit;
    bool written;
  };
  const Case cases[] = {
      {"sticky directory", 01777, false, -1, true},
      {"sticky directory, file-size limit", 01777, false, 1000, false},
      {"sticky directory, full disk", 01777, true, -1, false},
      {"directory closed to new files", 0555, false, -1, true},
      {"directory closed to new files, file-size limit", 0555, false, 1000, false},
      // The new text fits in the space the old file holds already.
      {"directory closed to new files, full disk", 0555, true, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faults_test::ScratchMount disk("size=16k,mode=0755");
    if (c.full_disk && !disk.mounted())
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    const test_support::ScratchDir& node = disk.dir();
    node.Write("MOSSGATE.CFG", faults_test::kColourCodes);
    chmod(node.File("MOSSGATE.CFG").c_str(), 0644);
    WriteOldBulletins(node.path());
    struct stat old_ascii;
    for (const char* name : {"TOP10.ASC", "TOP10.ANS"}) chmod(node.File(name).c_str(), 0666);
    ASSERT_EQ(stat(node.File("TOP10.ASC").c_str(), &old_ascii), 0);
    if (c.full_disk) {
      const int fd = open(node.File("FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      const std::string block(4096, 'f');
      for (std::size_t size = block.size(); size > 0; size /= 2) {
        while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
      }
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
      EXPECT_EQ(node.Read("TOP10.ASC"), AsciiOf());
      EXPECT_EQ(node.Read("TOP10.ANS"), AnsiOf());
      EXPECT_EQ(Entries(node.path()), before);
    } else {
      ExpectOldBulletinsKept(r, node.path(), before);
    }
    struct stat now;
    ASSERT_EQ(stat(node.File("TOP10.ASC").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, old_ascii.st_ino) << "another file took the bulletin's name";
    EXPECT_EQ(now.st_uid, 0u);
    chmod(node.path().c_str(), 0755);
  }
}

}  // namespace
