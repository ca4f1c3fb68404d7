// Share modes between real processes: a holder process keeps a file open
// with each sharing choice, and this process's opens get DOS SHARE's
// answers. A killed holder leaves no locks behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dos/dos_file.h"
#include "platform/settings/host_settings.h"
#include "test_support.h"

namespace {

using test_support::ScratchDir;

constexpr std::uint16_t kSize = 4;

// A child process that holds the file open with an open mode until killed.
class Holder {
 public:
  Holder(std::uint8_t mode, bool text_input = false) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      RecordFile file;
      TextFile text;
      FileMode = mode;
      std::uint16_t result = text_input ? OpenTextForInput(text, "D:\\NODE.DAT")
                                        : OpenRecordFile(file, "D:\\NODE.DAT", kSize);
      char answer = result == 0 ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char answer = 0;
    opened_ = read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  ~Holder() { Kill(); }
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  bool opened() const { return opened_; }

 private:
  pid_t pid_ = -1;
  bool opened_ = false;
};

class ShareModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostSettings settings;
    settings.drive_roots['D' - 'A'] = dir_.path();
    UseHostSettings(settings);
    dir_.Write("NODE.DAT", "abcdefgh");
  }
  void TearDown() override {
    FileMode = kDefaultFileMode;
    UseHostSettings(HostSettings{});
  }

  std::uint16_t TryOpen(std::uint8_t mode) {
    RecordFile file;
    FileMode = mode;
    return OpenRecordFile(file, "D:\\node.dat", kSize);
  }

  ScratchDir dir_;
};

TEST_F(ShareModeTest, EachSharingChoiceAgainstReadersAndWriters) {
  constexpr std::uint8_t kReadDenyNone = 0x40;
  constexpr std::uint8_t kWriteDenyNone = 0x41;
  struct Case {
    const char* name;
    std::uint8_t holder_mode;
    std::uint8_t open_mode;
    std::uint16_t result;
  };
  const Case cases[] = {
      {"deny all, read", 0x12, kReadDenyNone, kDosAccessDenied},
      {"deny all, write", 0x12, kWriteDenyNone, kDosAccessDenied},
      {"deny write, read", 0x22, kReadDenyNone, kDosOk},
      {"deny write, write", 0x22, kWriteDenyNone, kDosAccessDenied},
      {"deny read, read", 0x32, kReadDenyNone, kDosAccessDenied},
      {"deny read, write", 0x32, kWriteDenyNone, kDosOk},
      {"deny none, read", 0x42, kReadDenyNone, kDosOk},
      {"deny none, write", 0x42, kWriteDenyNone, kDosOk},
      {"compatibility is deny none, read", 0x02, kReadDenyNone, kDosOk},
      {"compatibility is deny none, write", 0x02, kWriteDenyNone, kDosOk},
      // The new open's sharing must allow what the holder already has.
      {"deny write against a writer", 0x42, 0x22, kDosAccessDenied},
      {"deny write against a reader", 0x40, 0x22, kDosOk},
      {"deny read against a reader", 0x40, 0x32, kDosAccessDenied},
      {"deny read against a writer", 0x41, 0x32, kDosOk},
      {"deny all against a reader", 0x40, 0x12, kDosAccessDenied},
      {"two readers denying writes", 0x20, 0x20, kDosOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder holder(c.holder_mode);
    ASSERT_TRUE(holder.opened());
    EXPECT_EQ(TryOpen(c.open_mode), c.result);
  }
}

TEST_F(ShareModeTest, TextInputAndCreatesAreChecked) {
  TextFile text;
  {
    Holder holder(0x32);  // denies reading
    ASSERT_TRUE(holder.opened());
    EXPECT_EQ(OpenTextForInput(text, "D:\\NODE.DAT"), kDosAccessDenied);
  }
  Holder deny_write(0x20);
  ASSERT_TRUE(deny_write.opened());
  RecordFile file;
  EXPECT_EQ(CreateRecordFile(file, "D:\\NODE.DAT", kSize), kDosAccessDenied);
  EXPECT_EQ(CreateTextForOutput(text, "D:\\NODE.DAT"), kDosAccessDenied);
  EXPECT_EQ(dir_.Read("NODE.DAT"), "abcdefgh");  // a refused create empties nothing
}

TEST_F(ShareModeTest, AReaderOfTextBlocksADenyReadOpen) {
  Holder holder(0, /*text_input=*/true);
  ASSERT_TRUE(holder.opened());
  EXPECT_EQ(TryOpen(0x32), kDosAccessDenied);
  EXPECT_EQ(TryOpen(0x22), kDosOk);
}

TEST_F(ShareModeTest, AKilledHolderReleasesItsLocks) {
  Holder holder(0x12);
  ASSERT_TRUE(holder.opened());
  ASSERT_EQ(TryOpen(0x22), kDosAccessDenied);
  holder.Kill();
  EXPECT_EQ(TryOpen(0x12), kDosOk);
}

TEST_F(ShareModeTest, ClosingReleasesAndOpensInOneProcessAreCheckedToo) {
  RecordFile first;
  FileMode = 0x12;
  ASSERT_EQ(OpenRecordFile(first, "D:\\NODE.DAT", kSize), 0);
  EXPECT_EQ(TryOpen(0x40), kDosAccessDenied);
  {
    Holder other(0x40);
    EXPECT_FALSE(other.opened());
  }
  ASSERT_EQ(CloseRecordFile(first), 0);
  EXPECT_EQ(TryOpen(0x40), kDosOk);
  Holder other(0x40);
  EXPECT_TRUE(other.opened());
}

// Opens with deny all exclude each other in every round, also while lock
// files are removed by the last holder and made again by the next one.
TEST_F(ShareModeTest, DenyAllExcludesAcrossProcessesUnderContention) {
  const std::string marker = dir_.File("INSIDE");
  auto rounds = [&](int count) {
    int violations = 0;
    for (int i = 0; i < count; ++i) {
      RecordFile file;
      FileMode = 0x12;
      while (OpenRecordFile(file, "D:\\NODE.DAT", kSize) != 0) {
      }
      int fd = open(marker.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
      if (fd < 0) {
        ++violations;
      } else {
        close(fd);
        unlink(marker.c_str());
      }
      CloseRecordFile(file);
    }
    return violations;
  };
  pid_t pid = fork();
  if (pid == 0) _exit(rounds(400) == 0 ? 0 : 1);
  EXPECT_EQ(rounds(400), 0);
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
