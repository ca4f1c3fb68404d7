// Bulletins under faults of the host: a file-size limit, a full disk, and
// the process killed at random moments. The old bulletins survive byte for
// byte or the new ones are there whole; never an empty or cut bulletin, and
// a failed write leaves no other file behind.
#include <gtest/gtest.h>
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

}  // namespace
