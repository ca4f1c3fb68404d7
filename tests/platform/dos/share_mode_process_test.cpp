// Share modes between real processes: a holder process keeps a file open
// with each sharing choice, and this process's opens get DOS SHARE's
// answers. A killed holder leaves no locks behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "holding_process.h"
#include "platform/dos/dos_file.h"
#include "platform/settings/host_settings.h"
#include "test_support.h"

namespace {

using test_support::ScratchDir;

constexpr std::uint16_t kSize = 4;

// A child process that holds the file open with an open mode until killed;
// or that runs take (as uid 65534 when unprivileged) and then stays alive.
class Holder : public HoldingProcess {
 public:
  explicit Holder(std::uint8_t mode, bool text_input = false)
      : HoldingProcess(false, [mode, text_input] {
          static RecordFile file;
          static TextFile text;
          FileMode = mode;
          return (text_input ? OpenTextForInput(text, "D:\\NODE.DAT")
                             : OpenRecordFile(file, "D:\\NODE.DAT", kSize)) == kDosOk;
        }) {}
  using HoldingProcess::HoldingProcess;
  bool opened() const { return took(); }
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

// The modes of the table, in its order: each sharing with read, write and
// read/write access; compatibility last.
struct Mode {
  const char* name;
  std::uint8_t bits;
};
constexpr Mode kModes[] = {
    {"R-DA", 0x10}, {"W-DA", 0x11}, {"RW-DA", 0x12},  //
    {"R-DW", 0x20}, {"W-DW", 0x21}, {"RW-DW", 0x22},  //
    {"R-DR", 0x30}, {"W-DR", 0x31}, {"RW-DR", 0x32},  //
    {"R-DN", 0x40}, {"W-DN", 0x41}, {"RW-DN", 0x42},  //
    {"R-C", 0x00},  {"W-C", 0x01},  {"RW-C", 0x02},
};

// What DOS SHARE answers a second open (column) while another process holds
// the file with the first open (row): Y admitted, . error 5. Compatibility
// between processes is answered as deny none.
//                                      second:  DA  DW  DR  DN  C
//                                              RWX RWX RWX RWX RWX  (X: read/write)
constexpr const char* kShareTable[] = {
    /* R-DA  */ "... ... ... ... ...",
    /* W-DA  */ "... ... ... ... ...",
    /* RW-DA */ "... ... ... ... ...",
    /* R-DW  */ "... Y.. ... Y.. Y..",
    /* W-DW  */ "... ... Y.. Y.. Y..",
    /* RW-DW */ "... ... ... Y.. Y..",
    /* R-DR  */ "... .Y. ... .Y. .Y.",
    /* W-DR  */ "... ... .Y. .Y. .Y.",
    /* RW-DR */ "... ... ... .Y. .Y.",
    /* R-DN  */ "... YYY ... YYY YYY",
    /* W-DN  */ "... ... YYY YYY YYY",
    /* RW-DN */ "... ... ... YYY YYY",
    /* R-C   */ "... YYY ... YYY YYY",
    /* W-C   */ "... ... YYY YYY YYY",
    /* RW-C  */ "... ... ... YYY YYY",
};

TEST_F(ShareModeTest, EveryFirstOpenAgainstEverySecondOpenAsDosShare) {
  for (std::size_t row = 0; row < std::size(kModes); ++row) {
    Holder holder(kModes[row].bits);
    ASSERT_TRUE(holder.opened()) << kModes[row].name;
    std::string answers;
    for (std::size_t column = 0; column < std::size(kModes); ++column) {
      if (column > 0 && column % 3 == 0) answers += ' ';
      const std::uint16_t result = TryOpen(kModes[column].bits);
      ASSERT_TRUE(result == kDosOk || result == kDosAccessDenied) << result;
      answers += result == kDosOk ? 'Y' : '.';
    }
    EXPECT_EQ(answers, kShareTable[row]) << "first open " << kModes[row].name;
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

// A user who cannot open the file has no hold on its sharing: whatever that
// user tries, every open mode is admitted.
TEST_F(ShareModeTest, AUserWhoCannotOpenTheFileCannotAffectItsSharing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the other side as uid 65534";
  chmod(dir_.path().c_str(), 0755);
  chmod(dir_.File("NODE.DAT").c_str(), 0600);
  Holder hostile(true, [this] {
    RecordFile file;
    FileMode = 0x10;  // read, deny all: refused, as the file is not this user's
    if (OpenRecordFile(file, "D:\\NODE.DAT", kSize) != kDosAccessDenied) return false;
    // No lock directory or lock file to plant: the locks are the file's.
    const int fd = open(dir_.File("NODE.DAT").c_str(), O_RDONLY);
    return fd < 0;
  });
  ASSERT_TRUE(hostile.opened());
  for (const Mode& mode : kModes) EXPECT_EQ(TryOpen(mode.bits), kDosOk) << mode.name;
}

// A user who may only read the file is refused by other opens' sharing, but
// whatever that user opens or locks, its own opens hold nobody off.
TEST_F(ShareModeTest, AReaderIsRefusedByOthersButHoldsNobodyOff) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the other side as uid 65534";
  chmod(dir_.path().c_str(), 0755);
  chmod(dir_.File("NODE.DAT").c_str(), 0644);
  {
    Holder deny_all(0x12);
    ASSERT_TRUE(deny_all.opened());
    Holder reader(true, [] {
      RecordFile file;
      FileMode = 0x40;
      return OpenRecordFile(file, "D:\\NODE.DAT", kSize) == kDosAccessDenied;
    });
    EXPECT_TRUE(reader.opened()) << "a reader was admitted past a deny-all open";
  }
  const std::string path = dir_.File("NODE.DAT");
  constexpr off_t kSlotsPerKind = off_t{1} << 20;
  // Every slot of each kind but its first (an open starts looking at a slot of
  // its own, so its search passes over the reader's lock and wraps round to
  // the first), or every byte.
  for (const off_t locked : {kSlotsPerKind - 1, off_t{0}}) {
    SCOPED_TRACE(locked == 0 ? "every byte locked" : "all but the first slot of each kind locked");
    Holder reader(true, [path, locked] {
      static RecordFile file;
      FileMode = 0x10;  // read, deny all
      if (OpenRecordFile(file, "D:\\NODE.DAT", kSize) != kDosOk) return false;
      const int fd = open(path.c_str(), O_RDONLY);
      for (off_t start = off_t{1} << 32; start < (off_t{1} << 32) + 4 * kSlotsPerKind;
           start += kSlotsPerKind) {
        struct flock lock = {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = locked == 0 ? start : start + 1;
        lock.l_len = locked;
        if (fcntl(fd, F_OFD_SETLK, &lock) != 0) return false;
        if (locked == 0) break;
      }
      return true;
    });
    ASSERT_TRUE(reader.opened());
    for (const Mode& mode : kModes) EXPECT_EQ(TryOpen(mode.bits), kDosOk) << mode.name;
    // Where the reader left slots free the sharing still holds between writers.
    RecordFile first;
    FileMode = 0x12;
    ASSERT_EQ(OpenRecordFile(first, "D:\\NODE.DAT", kSize), kDosOk);
    EXPECT_EQ(TryOpen(0x40), locked == 0 ? kDosOk : kDosAccessDenied);
  }
}

// Opens of one kind far more than a board has nodes, each holding the file
// (as many nodes' opens would), all stand side by side, and their marks
// still refuse an open that denies what they do.
TEST_F(ShareModeTest, ManyOpensOfOneKindStandSideBySide) {
  constexpr int kOpens = 300;
  std::vector<RecordFile> opens(kOpens);
  FileMode = DosOpenMode(kAccessRead, kShareDenyNone);
  for (RecordFile& file : opens) ASSERT_EQ(OpenRecordFile(file, "D:\\NODE.DAT", kSize), kDosOk);
  Holder deny_read(DosOpenMode(kAccessReadWrite, kShareDenyRead));
  EXPECT_FALSE(deny_read.opened());
  Holder reader(DosOpenMode(kAccessRead, kShareDenyNone));
  EXPECT_TRUE(reader.opened());
}

// An exclusive lock over the sharing bytes (only a writer of the file can
// take one) refuses opens at once; no open waits for it.
TEST_F(ShareModeTest, AForeignLockOnTheSharingBytesRefusesWithoutWaiting) {
  const std::string path = dir_.File("NODE.DAT");
  Holder locker(false, [path] {
    const int fd = open(path.c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t{1} << 32;
    lock.l_len = 0;  // to the end of every offset
    return fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0;
  });
  ASSERT_TRUE(locker.opened());
  for (const Mode& mode : kModes) EXPECT_EQ(TryOpen(mode.bits), kDosAccessDenied) << mode.name;
  locker.Kill();
  EXPECT_EQ(TryOpen(0x12), kDosOk);
}

// A file system that refuses the locks (here: the lock calls fail with
// ENOLCK, as over a server without lock support): files open without
// sharing checks, and one line on standard error says so, once per run.
TEST_F(ShareModeTest, WithoutLocksFilesOpenUncheckedAndOneLineSaysSo) {
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(err_pipe[0]);
    dup2(err_pipe[1], 2);
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_OFD_SETLK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOLCK),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      _exit(2);
    }
    RecordFile first, second, third;
    FileMode = 0x12;
    const bool admitted = OpenRecordFile(first, "D:\\NODE.DAT", kSize) == kDosOk &&
                          OpenRecordFile(second, "D:\\NODE.DAT", kSize) == kDosOk &&
                          OpenRecordFile(third, "D:\\NODE.DAT", kSize) == kDosOk;
    _exit(admitted ? 0 : 1);
  }
  close(err_pipe[1]);
  std::string err;
  char buffer[512];
  ssize_t n;
  while ((n = read(err_pipe[0], buffer, sizeof buffer)) > 0) err.append(buffer, n);
  close(err_pipe[0]);
  int status = -1;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no seccomp filter here to refuse the locks";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "an unguarded open was refused";
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("without sharing checks"), std::string::npos) << err;
}

// Opens with deny all exclude each other in every round: racing opens may
// both be refused, never both admitted.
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
