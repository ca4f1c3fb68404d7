// Links and devices where a root run writes: another user's links planted in
// a sticky world-writable directory, at the bulletins' names or as a
// directory on the way to the records, lead no write anywhere; a block
// device is refused, a character device written in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "faults_fixture.h"

namespace {

using faults_test::AsciiOf;
using faults_test::Entries;
using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDir;

constexpr uid_t kNobody = 65534;
constexpr std::uint8_t kFossilComDriver = 3;  // the drop record names the FOSSIL driver

// A symbolic link at name that belongs to uid.
void PlantLink(const std::string& target, const std::string& name, uid_t uid) {
  ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << name;
  ASSERT_EQ(lchown(name.c_str(), uid, uid), 0) << name;
}

// A block device number no driver has taken: opening a node of it fails, so
// a run that wrongly went ahead could reach no disk. 0 when none is free.
dev_t UnusedBlockDevice() {
  std::ifstream devices("/proc/devices");
  std::set<unsigned> taken;
  std::string line;
  bool block = false;
  while (std::getline(devices, line)) {
    if (line.starts_with("Block devices:")) block = true;
    unsigned major = 0;
    if (block && std::sscanf(line.c_str(), "%u", &major) == 1) taken.insert(major);
  }
  for (const unsigned major : {60u, 61u, 62u, 63u, 120u, 121u, 122u, 123u})
    if (!taken.contains(major)) return makedev(major, 0);
  return 0;
}

class PlantedLinks : public faults_test::Board {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the attack is on a root run";
    Board::SetUp();
    // A directory only root may enter, with a file only root may read.
    ASSERT_EQ(chmod(secret_.path().c_str(), 0700), 0);
    secret_.Write("secret", "root's secret\n");
    ASSERT_EQ(chmod(secret_.File("secret").c_str(), 0600), 0);
  }
  ScratchDir secret_;
};

// User nobody plants TOP10.ASC -> a root-only file and TOP10.ANS -> a new
// name in a root-only directory, in the sticky world-writable directory the
// bulletins go to: the root run writes through neither, ends with error 5
// and names the link.
TEST_F(PlantedLinks, AnotherUsersLinksAtTheBulletinsNamesLeadNowhere) {
  ASSERT_EQ(chmod(node_.path().c_str(), 01777), 0);
  PlantLink(secret_.File("secret"), node_.File("TOP10.ASC"), kNobody);
  PlantLink(secret_.File("newfile"), node_.File("TOP10.ANS"), kNobody);
  const RunResult r = RunProgram(Options(node_.path(), {"TOP10", "-L"}));
  EXPECT_EQ(r.status, 5) << r.out << r.err;
  EXPECT_NE(r.err.find("follow the link " + node_.File("TOP10.ASC") + ": Permission denied"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(secret_.Read("secret"), "root's secret\n");
  EXPECT_EQ(Entries(secret_.path()), std::vector<std::string>{"secret"});
  struct stat st;
  ASSERT_EQ(lstat(node_.File("TOP10.ASC").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
}

// The records reached through a directory that is another user's link in a
// sticky world-writable drive root: the drop record behind it is neither
// read nor written back; the run goes on locally and names the link.
TEST_F(PlantedLinks, AnotherUsersLinkAsADirectoryOnTheWayLeadsNowhere) {
  const std::string drop = test_support::DropRecord(false, 30)
                               .Byte(test_support::kComDriverOffset, kFossilComDriver)
                               .bytes;
  secret_.Write("PCE/PCEDOOR.DA0", drop);
  secret_.Write("PCE/EXPRESS.CF0", test_support::NodeConfiguration().bytes);
  ASSERT_EQ(chmod(drive_c_.path().c_str(), 01777), 0);
  PlantLink(secret_.File("PCE"), drive_c_.File("PCE"), kNobody);
  RunOptions options = Options(node_.path());
  options.env["PCEXPRESS"] = "C:\\PCE";
  // /dev/zero: a line whose input never ends (the end of /dev/null's would be a
  // hang-up, seen by whichever carrier check comes after it under load).
  options.env["MOSSGATE_COM1"] = "/dev/zero";
  options.env["MOSSGATE_FOSSIL"] = "on";
  const RunResult r = RunProgram(options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(node_.Read("TOP10.ASC"), AsciiOf());
  EXPECT_EQ(r.err, "mossgate: follow the link " + drive_c_.File("PCE") + ": Permission denied\n");
  EXPECT_EQ(secret_.Read("PCE/PCEDOOR.DA0"), drop);
}

// A bulletin name that is (or links to) a block device is refused with
// error 5 and one line naming the device; one that links to a character
// device (/dev/null) is written there, in place, and the run succeeds.
TEST_F(PlantedLinks, ABlockDeviceIsRefusedACharacterDeviceWrittenInPlace) {
  const dev_t device = UnusedBlockDevice();
  if (device == 0) GTEST_SKIP() << "no free block device number for the stand-in";
  const std::string disk = secret_.File("disk");
  ASSERT_EQ(mknod(disk.c_str(), S_IFBLK | 0600, device), 0);
  struct Case {
    const char* what;
    bool link;  // the bulletin name is root's own link to the device, else the node itself
  };
  for (const Case& c : {Case{"a link to a block device", true}, Case{"a block device", false}}) {
    SCOPED_TRACE(c.what);
    const std::string name = node_.File("TOP10.ASC");
    unlink(name.c_str());
    if (c.link) {
      ASSERT_EQ(symlink(disk.c_str(), name.c_str()), 0);
    } else {
      ASSERT_EQ(mknod(name.c_str(), S_IFBLK | 0600, device), 0);
    }
    const RunResult r = RunProgram(Options(node_.path(), {"TOP10", "-L"}));
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    EXPECT_EQ(r.err,
              "mossgate: open " + (c.link ? disk : name) + ": a block device, never a DOS file\n");
    EXPECT_FALSE(node_.Exists("TOP10.ANS"));
  }
  unlink(node_.File("TOP10.ASC").c_str());
  ASSERT_EQ(symlink("/dev/null", node_.File("TOP10.ASC").c_str()), 0);
  const RunResult r = RunProgram(Options(node_.path(), {"TOP10", "-L"}));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(node_.Read("TOP10.ANS"), faults_test::AnsiOf());
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null was replaced";
}

}  // namespace
