// Words a sysop can act on: where a DOS error code hides the host's reason
// (a file the running user may not write, a read-only drive, a disk without
// room, a port or driver the settings do not provide, a terminal type
// without an entry), the run goes on as the DOS error makes it, and one line
// on standard error names the host file or the missing setting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "faults_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDir;

constexpr std::uint8_t kFossilComDriver = 3;

// Lets every user into dir and write in its subdirectory `writable` ("" for
// dir itself).
void OpenToAll(const ScratchDir& dir, const std::string& writable) {
  chmod(dir.path().c_str(), writable.empty() ? 0777 : 0755);
  if (!writable.empty()) chmod(dir.File(writable).c_str(), 0777);
}

// The user file that exists but cannot be opened for the scan's read and
// write: "NOT FOUND" and 103 as before, and the host's reason on one line.
TEST(HostReasons, AUserFileTheRunCannotOpenNamesTheHostsReason) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a second uid and a read-only mount";
  // A drive whose host name is UTF-8 with a control byte in it.
  const std::string drive_name = "B\xc3\x9cRO\x1b[7m";
  struct Case {
    const char* name;
    bool read_only_drive;  // else the file is only readable for the running user
    const char* reason;
  };
  const Case cases[] = {
      {"readable but not writable for the running user", false, "Permission denied"},
      {"on a read-only drive", true, "Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    faults_test::ScratchMount disk("size=64k,mode=0755");
    ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
    const std::string shown = disk.dir().path() + "/B\xc3\x9cRO\\x1b[7m";
    disk.dir().Write(drive_name + "/BBS/USERS.DAT",
                     test_support::UserFileBytes(faults_test::kUsers));
    chmod(disk.dir().File(drive_name).c_str(), 0755);
    chmod(disk.dir().File(drive_name + "/BBS").c_str(), 0755);
    ScratchDir node;
    node.Write("MOSSGATE.CFG", faults_test::kColourCodes);
    OpenToAll(node, "");
    if (c.read_only_drive) {
      ASSERT_TRUE(disk.MakeReadOnly()) << std::strerror(errno);
    }

    RunOptions options;
    options.args = {"TOP10"};
    options.env = {{"MOSSGATE_DRIVE_C", disk.dir().File(drive_name)}};
    options.cwd = node.path();
    options.dump_screen = false;
    options.unprivileged = !c.read_only_drive;
    const RunResult r = RunProgram(options);
    EXPECT_EQ(r.status, 103);
    EXPECT_NE(r.out.find(test_support::kMissingUserFileLine), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "mossgate: open " + shown + "/BBS/USERS.DAT: " + c.reason +
                         " (read and write access needed)\n");
  }
}

// A node's records as a BBS leaves them for a caller on COM1.
class RemoteNode : public faults_test::Board {
 protected:
  void Node(std::uint8_t com_driver, std::uint8_t com_port = 1) {
    drive_c_.Write("PCE/PCEDOOR.DA0", test_support::DropRecord(false, 30)
                                          .Byte(test_support::kComDriverOffset, com_driver)
                                          .Byte(test_support::kComPortOffset, com_port)
                                          .bytes);
    drive_c_.Write("PCE/EXPRESS.CF0", test_support::NodeConfiguration().bytes);
  }
  RunOptions Remote(std::map<std::string, std::string> env) const {
    RunOptions options = Options(node_.path());
    options.env["PCEXPRESS"] = "C:\\PCE";
    for (auto& [name, value] : env) options.env[name] = value;
    return options;
  }
};

// A drop record the running user may read but not write back, or one in a
// directory that user may not look into: the run is local, as the DOS error
// makes it, and the sysop learns why, once for all the kit's attempts.
TEST_F(RemoteNode, ADropRecordTheRunCannotOpenReadWriteIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as uid 65534";
  struct Case {
    const char* name;
    mode_t directory_mode, drop_record_mode;
    std::string line;
  };
  const Case cases[] = {
      {"a drop record only readable", 0777, 0644,
       "open " + drive_c_.File("PCE/PCEDOOR.DA0") +
           ": Permission denied (read and write access needed)"},
      {"a home directory closed", 0700, 0666,
       "open " + drive_c_.File("PCE") + ": Permission denied (search access needed)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node(kFossilComDriver);
    OpenToAll(drive_c_, "BBS");
    OpenToAll(node_, "");
    chmod(node_.File("MOSSGATE.CFG").c_str(), 0644);
    for (const char* file : {"PCE/EXPRESS.CF0", "BBS/USERS.DAT"})
      chmod(drive_c_.File(file).c_str(), 0666);
    chmod(drive_c_.File("PCE/PCEDOOR.DA0").c_str(), c.drop_record_mode);
    chmod(drive_c_.File("PCE").c_str(), c.directory_mode);
    // /dev/zero: a line whose input never ends (the end of /dev/null's would be a
    // hang-up, seen by whichever carrier check comes after it under load).
    RunOptions options = Remote({{"MOSSGATE_COM1", "/dev/zero"}, {"MOSSGATE_FOSSIL", "on"}});
    options.unprivileged = true;
    const RunResult r = RunProgram(options);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(node_.Exists("TOP10.ASC"));
    EXPECT_EQ(r.err, "mossgate: " + c.line + "\n");
  }
}

// A drop record that names a driver or port the settings do not provide:
// the port error as before, and one line naming the missing setting.
TEST_F(RemoteNode, ADriverOrPortTheSettingsDoNotProvideIsNamed) {
  struct Case {
    const char* name;
    std::uint8_t com_driver;
    std::uint8_t com_port;
    std::map<std::string, std::string> env;
    std::string line;
  };
  const Case cases[] = {
      {"the FOSSIL driver, none resident",
       kFossilComDriver,
       1,
       {{"MOSSGATE_COM1", "/dev/zero"}},
       "the program asks the FOSSIL driver for COM1, but MOSSGATE_FOSSIL is not on"},
      {"the FOSSIL driver, none resident, nothing attached",
       kFossilComDriver,
       1,
       {},
       "the program asks the FOSSIL driver for COM1, but MOSSGATE_FOSSIL is not on and "
       "MOSSGATE_COM1 is not set"},
      {"the FOSSIL driver for a port without an attachment",
       kFossilComDriver,
       2,
       {{"MOSSGATE_COM1", "/dev/zero"}, {"MOSSGATE_FOSSIL", "ON"}},
       "the program asks the FOSSIL driver for COM2, but MOSSGATE_COM2 is not set"},
      {"the UART driver on a port without an attachment",
       0,
       2,
       {{"MOSSGATE_COM1", "/dev/zero"}},
       "the program looks for COM2's UART at 2F8h, but MOSSGATE_COM2 is not set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node(c.com_driver, c.com_port);
    const RunResult r = RunProgram(Remote(c.env));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("Failed to open port..."), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "mossgate: " + c.line + "\n");
  }
}

class LocalNode : public faults_test::Board {};

// No room on the disk for a new bulletin (no inode left): the write error
// as before, and the host's reason.
TEST_F(LocalNode, ABulletinADiskHasNoRoomForIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  faults_test::ScratchMount disk("size=64k,nr_inodes=8,mode=0755");
  ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
  disk.dir().Write("MOSSGATE.CFG", faults_test::kColourCodes);
  for (int i = 0; i < 100; ++i) {
    const int fd = open(disk.dir().File("FILLER" + std::to_string(i)).c_str(),
                        O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) break;
    close(fd);
  }
  const RunResult r = RunProgram(Options(disk.dir().path()));
  EXPECT_EQ(r.status, 101) << r.out;
  EXPECT_EQ(r.err,
            "mossgate: create " + disk.dir().File("TOP10.ASC") + ": No space left on device\n");
}

// A TERM the host has no terminfo entry for: the screen as plain text, and
// one line saying so.
TEST_F(LocalNode, ATerminalTypeWithoutAnEntryFallsBackToPlainText) {
  RunOptions options = Options(node_.path());
  const RunResult plain = RunProgram(options);
  options.env["MOSSGATE_SCREEN"] = "terminal";
  options.env["TERM"] = "no-such-terminal\x1b[7m";
  const RunResult r = RunProgram(options);
  EXPECT_EQ(r.status, plain.status);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.err, plain.err +
                       "mossgate: TERM \"no-such-terminal\\x1b[7m\" has no terminfo entry; the "
                       "local screen is shown as plain text\n");
}

}  // namespace
