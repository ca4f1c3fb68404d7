// A FIFO or a socket where the program expects a file: refused with DOS
// error 5 at once, never an open that waits for a peer for ever. The screen
// dump refuses them too, and a block device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "faults_fixture.h"

namespace {

using test_support::RunProgram;
using test_support::RunResult;

// Each test puts a FIFO or a listening socket where a board file belongs, runs a program on it as
// a separate process, and checks the exit status and the text it leaves. Replace prepares the name
// before the run, and TearDown closes the socket afterwards.
class NonRegularFiles : public faults_test::Board {
 protected:
  // Puts a FIFO or a listening socket in place of a file.
  void Replace(const std::string& path, bool fifo) {
    // mkfifo and bind both fail on a name that exists, so the old entry goes first, be it the
    // board's file or the FIFO of the previous pass. A missing name is no error here.
    std::filesystem::remove(path);
    if (fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
      return;
    }
    // Kept in the fixture so that the socket still listens while the program runs. There is room
    // for one descriptor, so a test asks for a socket once.
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Strictly less, to leave strcpy a byte for the terminating NUL: with Linux's 108-byte
    // sun_path, 107 characters still fit.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener_, 1), 0);
  }
  void TearDown() override {
    if (listener_ >= 0) close(listener_);
  }
  // -1 means no socket was made, so TearDown closes nothing after a FIFO-only test.
  int listener_ = -1;
};

TEST_F(NonRegularFiles, AsTheColourConfigurationTheRunEndsWithError5) {
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "socket");
    Replace(node_.File("MOSSGATE.CFG"), fifo);
    const RunResult r = RunProgram(Options(node_.path()));
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    EXPECT_EQ(node_.Read("TOP10.ASC"), faults_test::AsciiOf()) << "written before the colours";
  }
}

TEST_F(NonRegularFiles, AsTheUserFileItIsReportedMissingAtOnce) {
  Replace(drive_c_.File("BBS/USERS.DAT"), true);
  const RunResult r = RunProgram(Options(node_.path()));
  EXPECT_EQ(r.status, 103) << r.out << r.err;
  EXPECT_NE(r.out.find("ERROR! FILE .\\USERS.DAT NOT FOUND."), std::string::npos) << r.out;
}

TEST_F(NonRegularFiles, TheViewerRefusesThem) {
  const std::string viewer = std::string(MOSSGATE_BUILD_DIR) + "/mossgate-view";
  if (!std::filesystem::exists(viewer)) GTEST_SKIP() << "mossgate-view not built";
  for (bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "socket");
    Replace(node_.File("TOP10.ANS"), fifo);
    test_support::RunOptions options = Options(node_.path(), {"TOP10.ANS"});
    options.program = viewer;
    const RunResult r = RunProgram(options);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("TOP10.ANS: File access denied"), std::string::npos) << r.err;
  }
}

// The screen dump named at what is no file: the run ends at once with its
// own status and one line, and nothing reaches the FIFO's reader or the
// disk. A run still there after 30 seconds waits for ever, and is killed.
TEST_F(NonRegularFiles, TheScreenDumpIsNeverWrittenToAFifoASocketOrADisk) {
  const std::string dump = node_.File("DUMP");
  struct Case {
    const char* what;
    std::function<void()> put;
    const char* said;
  };
  int reader = -1;
  std::string image;
  std::string loop_device;
  const Case cases[] = {
      {"a FIFO without a reader", [&] { Replace(dump, true); }, "a FIFO, not a file"},
      {"a FIFO with a reader",
       [&] {
         Replace(dump, true);
         reader = open(dump.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       },
       "a FIFO, not a file"},
      {"a socket", [&] { Replace(dump, false); }, "a socket, not a file"},
      {"a block device",
       [&] {
         // A loop device over an image of zeros, named by a node of its own.
         image = node_.File("IMAGE");
         test_support::WriteFile(image, std::string(65536, '\0'));
         FILE* attached = popen(("losetup --find --show " + image + " 2>/dev/null").c_str(), "r");
         char name[64] = {};
         if (attached != nullptr && fgets(name, sizeof name, attached) != nullptr)
           loop_device = std::string(name, strcspn(name, "\n"));
         if (attached != nullptr) pclose(attached);
         struct stat device;
         if (loop_device.empty() || stat(loop_device.c_str(), &device) != 0) return;
         std::filesystem::remove(dump);
         mknod(dump.c_str(), S_IFBLK | 0600, device.st_rdev);
       },
       "a block device, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.put();
    struct stat there;
    if (lstat(dump.c_str(), &there) != 0) {
      std::printf("skipped %s: it cannot be made here\n", c.what);
      continue;
    }
    test_support::RunOptions options = Options(node_.path());
    options.env["MOSSGATE_SCREEN_DUMP"] = dump;
    bool killed = false;
    options.during = [&](int pid) {
      const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      pollfd end = {ended, POLLIN, 0};
      if (ended >= 0 && poll(&end, 1, 30000) == 0) {
        killed = true;
        kill(pid, SIGKILL);
      }
      if (ended >= 0) close(ended);
    };
    const RunResult r = RunProgram(options);
    EXPECT_FALSE(killed) << "the run waited at its end";
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("cannot write the screen dump " + dump + ": " + c.said), std::string::npos)
        << r.err;
    EXPECT_EQ(node_.Read("TOP10.ASC"), faults_test::AsciiOf());
    if (reader >= 0) {
      char byte;
      EXPECT_LT(read(reader, &byte, 1), 1) << "the dump went to the FIFO's reader";
      close(reader);
      reader = -1;
    }
    if (!loop_device.empty()) {
      EXPECT_EQ(test_support::ReadFile(image), std::string(65536, '\0')) << "the disk was written";
      EXPECT_EQ(std::system(("losetup -d " + loop_device).c_str()), 0);
    }
    std::filesystem::remove(dump);
  }
}

}  // namespace
