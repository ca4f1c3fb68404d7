// The board on a file system of the kind nodes on several machines share:
// calls failing as a network file system's do when its server is gone or a
// file was replaced under an open (a FUSE mount that fails them on purpose),
// and a FUSE mount that keeps locks on this machine only.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "faults_fixture.h"
#include "platform/dos/dos_file.h"

namespace {

using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::ScratchDir;

// A FUSE mount over a backing directory while it lives, made by a command
// that returns once the kernel has the mount (its server goes on in the
// background until the mount is gone): the command's words, then the backing
// directory and the mount point, then options. mounted() is false where the
// host cannot make it.
class FuseMount {
 public:
  FuseMount(std::vector<std::string> command, const std::vector<std::string>& options) {
    if (access("/dev/fuse", R_OK | W_OK) != 0 || access(command.front().c_str(), X_OK) != 0) return;
    command.push_back(backing_.path());
    command.push_back(mount_.path());
    command.insert(command.end(), options.begin(), options.end());
    std::vector<char*> argv = test_support::PointersOf(command);
    const pid_t pid = fork();
    if (pid == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    struct stat backing, mounted;
    mounted_ = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0 && stat(backing_.path().c_str(), &backing) == 0 &&
               stat(mount_.path().c_str(), &mounted) == 0 && backing.st_dev != mounted.st_dev;
  }
  ~FuseMount() {
    if (mounted_ && umount2(mount_.path().c_str(), 0) != 0)
      umount2(mount_.path().c_str(), MNT_DETACH);
  }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  bool mounted() const { return mounted_; }
  const ScratchDir& backing() const { return backing_; }
  const ScratchDir& mount() const { return mount_; }

 private:
  ScratchDir backing_, mount_;
  bool mounted_ = false;
};

const std::string kFaultFs = std::string(MOSSGATE_SOURCE_DIR) + "/tests/faults/fault_fs.py";

class NetworkFs : public ::testing::Test {
 protected:
  // The board on a FUSE mount made by command with options: drive C and the
  // node directory NODE on it.
  RunResult RunOnFuse(const std::vector<std::string>& command,
                      const std::vector<std::string>& options) {
    if (geteuid() != 0) {
      skipped_ = "needs root to mount a FUSE file system";
      return {};
    }
    FuseMount fs(command, options);
    if (!fs.mounted()) {
      skipped_ = "no FUSE mount by " + command.back() + " here (/dev/fuse, the package)";
      return {};
    }
    fs.backing().Write("BBS/USERS.DAT", test_support::UserFileBytes(faults_test::kUsers));
    fs.backing().Write("NODE/MOSSGATE.CFG", faults_test::kColourCodes);
    RunOptions run;
    run.args = {"TOP10"};
    run.env = {{"MOSSGATE_DRIVE_C", fs.mount().path()}};
    run.cwd = fs.mount().File("NODE");
    run.dump_screen = false;
    RunResult r = RunProgram(run);
    bulletin_ = fs.backing().Exists("NODE/TOP10.ASC") ? fs.backing().Read("NODE/TOP10.ASC") : "";
    mount_ = fs.mount().path();
    backing_ = fs.backing().path();
    return r;
  }
  // The board on a file system failing the calls of rules.
  RunResult RunOnFaultFs(const std::vector<std::string>& rules) {
    return RunOnFuse({"/usr/bin/python3", kFaultFs}, rules);
  }

  std::string skipped_;
  std::string bulletin_;  // TOP10.ASC as the run left it
  std::string mount_, backing_;
};

// A read, write or close failing as on a network file system whose server
// is gone or slow, or whose file was replaced under the open: the run ends
// with the I/O error, and one line names the file and the host's reason.
TEST_F(NetworkFs, AReadWriteOrCloseThatFailsNamesTheFileAndTheHostsReason) {
  struct Case {
    const char* rule;
    const char* line;  // after "mossgate: ", the file on the mount
    bool bulletin_left;
  };
  const Case cases[] = {
      {"read:USERS.DAT:EIO", "read %s/BBS/USERS.DAT: Input/output error", false},
      {"read:USERS.DAT:ESTALE", "read %s/BBS/USERS.DAT: Stale file handle", false},
      {"write:TOP10.ASC:ENOTCONN", "write %s/NODE/TOP10.ASC: Transport endpoint is not connected",
       false},
      {"write:TOP10.ASC:ESTALE", "write %s/NODE/TOP10.ASC: Stale file handle", false},
      {"flush:USERS.DAT:ETIMEDOUT", "close %s/BBS/USERS.DAT: Connection timed out", false},
      {"flush:MOSSGATE.CFG:EIO", "close %s/NODE/MOSSGATE.CFG: Input/output error", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const RunResult r = RunOnFaultFs({c.rule});
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    char line[512];
    std::snprintf(line, sizeof line, c.line, mount_.c_str());
    EXPECT_EQ(r.status, kCriticalHardwareFailure) << r.out;
    EXPECT_EQ(r.err, "mossgate: " + std::string(line) + "\n");
    if (!c.bulletin_left) {
      EXPECT_EQ(bulletin_, "") << "no bulletin where its write failed";
    }
  }
}

// A lock call at open that finds the file replaced under the open (another
// machine renamed a new file over its name) opens the name again: the run
// goes on with its sharing, and no line says that locks are refused. A file
// replaced at every reopen of one open is refused as another node's hold
// would be, and the user-file scan tries again.
TEST_F(NetworkFs, AFileReplacedUnderTheOpenIsOpenedAgain) {
  for (const char* rule :
       {"lock:USERS.DAT:ESTALE:1", "lock:USERS.DAT:ENOENT:2", "lock:USERS.DAT:ESTALE:12"}) {
    SCOPED_TRACE(rule);
    const RunResult r = RunOnFaultFs({rule});
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bulletin_, faults_test::AsciiOf());
  }
}

// The board on bindfs, a FUSE file system over a directory of this machine
// that keeps locks in this machine's kernel, named after that directory or
// by its subtype: the run goes on, and one line names the first shared file
// and the file system.
TEST_F(NetworkFs, AFileSystemThatKeepsLocksOnThisMachineIsNamedOnce) {
  struct Case {
    std::vector<std::string> options;
    std::string file_system;  // %s: the backing directory
  };
  const Case cases[] = {
      {{}, "fuse over %s"},
      {{"-o", "subtype=bindfs"}, "fuse.bindfs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_system);
    const RunResult r = RunOnFuse({"/usr/bin/bindfs"}, c.options);
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    char file_system[512];
    std::snprintf(file_system, sizeof file_system, c.file_system.c_str(), backing_.c_str());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(bulletin_, faults_test::AsciiOf());
    EXPECT_EQ(r.err, "mossgate: " + mount_ + "/BBS/USERS.DAT lies on " + file_system +
                         ", which keeps file locks on this machine only; nodes on other machines "
                         "do not see this run's sharing\n");
  }
}

}  // namespace
