// The board on a file system of the kind nodes on several machines share:
// calls failing as a network file system's do when its server is gone or a
// file was replaced under an open (a FUSE mount that fails them on purpose),
// and a FUSE mount that keeps locks on this machine only.
#include <gtest/gtest.h>
#include <sys/mount.h>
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

// A FUSE mount over a backing directory while it lives, served by a process
// of its own (argv: the command before the backing directory and the mount
// point, then its options). mounted() is false where the host cannot make it.
class FuseMount {
 public:
  FuseMount(std::vector<std::string> command, const std::vector<std::string>& options) {
    command.push_back(backing_.path());
    command.push_back(mount_.path());
    command.insert(command.end(), options.begin(), options.end());
    int ready[2];
    if (access("/dev/fuse", R_OK | W_OK) != 0 || pipe(ready) != 0) return;
    server_ = fork();
    if (server_ == 0) {
      dup2(ready[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (std::string& word : command) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(ready[1]);
    // The server says "ready" once the kernel has the mount.
    char line[6] = {};
    std::size_t got = 0;
    ssize_t n;
    while (got < 5 && (n = read(ready[0], line + got, 5 - got)) > 0)
      got += static_cast<std::size_t>(n);
    close(ready[0]);
    mounted_ = std::string(line) == "ready";
  }
  ~FuseMount() {
    umount2(mount_.path().c_str(), MNT_DETACH);
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  bool mounted() const { return mounted_; }
  const ScratchDir& backing() const { return backing_; }
  const ScratchDir& mount() const { return mount_; }

 private:
  ScratchDir backing_, mount_;
  pid_t server_ = -1;
  bool mounted_ = false;
};

const std::string kFaultFs = std::string(MOSSGATE_SOURCE_DIR) + "/tests/faults/fault_fs.py";

class NetworkFs : public ::testing::Test {
 protected:
  // The board on a fault file system failing the calls of rules: drive C
  // and the node directory NODE on it.
  RunResult RunOnFaultFs(const std::vector<std::string>& rules) {
    if (geteuid() != 0) {
      skipped_ = "needs root to mount a FUSE file system";
      return {};
    }
    FuseMount fs({"/usr/bin/python3", kFaultFs}, rules);
    if (!fs.mounted()) {
      skipped_ = "no FUSE mount here (python3-fusepy, /dev/fuse)";
      return {};
    }
    fs.backing().Write("BBS/USERS.DAT", test_support::UserFileBytes(faults_test::kUsers));
    fs.backing().Write("NODE/MOSSGATE.CFG", faults_test::kColourCodes);
    RunOptions options;
    options.args = {"TOP10"};
    options.env = {{"MOSSGATE_DRIVE_C", fs.mount().path()}};
    options.cwd = fs.mount().File("NODE");
    options.dump_screen = false;
    RunResult r = RunProgram(options);
    bulletin_ = fs.backing().Exists("NODE/TOP10.ASC") ? fs.backing().Read("NODE/TOP10.ASC") : "";
    mount_ = fs.mount().path();
    return r;
  }

  std::string skipped_;
  std::string bulletin_;  // TOP10.ASC as the run left it
  std::string mount_;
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
    if (!c.bulletin_left) EXPECT_EQ(bulletin_, "") << "no bulletin where its write failed";
  }
}

// A lock call at open that finds the file replaced under the open (another
// machine renamed a new file over its name) opens the name again: the run
// goes on with its sharing, and no line says that locks are refused.
TEST_F(NetworkFs, AFileReplacedUnderTheOpenIsOpenedAgain) {
  for (const char* rule : {"lock:USERS.DAT:ESTALE:1", "lock:USERS.DAT:ENOENT:2"}) {
    SCOPED_TRACE(rule);
    const RunResult r = RunOnFaultFs({rule});
    if (!skipped_.empty()) GTEST_SKIP() << skipped_;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bulletin_, faults_test::AsciiOf());
  }
}

}  // namespace
