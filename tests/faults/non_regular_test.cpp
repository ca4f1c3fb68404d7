// A FIFO or a socket where the program expects a file: refused with DOS
// error 5 at once, never an open that waits for a peer for ever.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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

}  // namespace
