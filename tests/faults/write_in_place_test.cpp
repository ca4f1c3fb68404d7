// Writes in place under faults of the host, by whole door runs: the records
// written back at the end (drop record, node configuration) and bulletins
// with a second name, which are written over the old file. Under any
// file-size limit and on a full disk each file is its old or its new bytes,
// whole, size included.
//
// To tell a cut write from a whole one, every byte of the new contents must
// differ from what the file holds: once the door has loaded its records and
// waits for the user file (held off by the test), the test writes other
// bytes over them, and only then lets the door go on. The clock is set, so
// the time left written back is the record's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "faults_fixture.h"

namespace {

using faults_test::AnsiOf;
using faults_test::AsciiOf;
using test_support::ReadFile;
using test_support::RunResult;
using test_support::WriteFile;

std::string Inverted(std::string bytes) {
  for (char& c : bytes) c = static_cast<char>(~c);
  return bytes;
}

// Writes bytes over a file's own blocks, its size kept.
void Overwrite(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

// One door's board below root: drive C (the user file and the records in
// PCE) and the node directory, whose bulletins each have a second name.
struct DoorBoard {
  std::string c, node;
  std::string drop = test_support::DropRecord(true, 30).bytes;
  std::string config = test_support::NodeConfiguration().bytes;
  // What the records hold while the door runs, until it writes them back.
  std::string old_drop = Inverted(drop), old_config = Inverted(config);
  std::string old_ascii, old_ansi;

  DoorBoard(const std::string& root, std::size_t old_ascii_size, std::size_t old_ansi_size)
      : c(root + "/C"),
        node(root + "/NODE"),
        old_ascii(old_ascii_size, 'a'),
        old_ansi(old_ansi_size, 'b') {
    for (const std::string& dir : {c, c + "/BBS", c + "/PCE", node}) mkdir(dir.c_str(), 0755);
    WriteFile(c + "/BBS/USERS.DAT", test_support::UserFileBytes(faults_test::kUsers));
    WriteFile(c + "/PCE/PCEDOOR.DA0", drop);
    WriteFile(c + "/PCE/EXPRESS.CF0", config);
    WriteFile(node + "/MOSSGATE.CFG", faults_test::kColourCodes);
    WriteFile(node + "/TOP10.ASC", old_ascii);
    WriteFile(node + "/TOP10.ANS", old_ansi);
    EXPECT_EQ(link((node + "/TOP10.ASC").c_str(), (node + "/ALSO.ASC").c_str()), 0);
    EXPECT_EQ(link((node + "/TOP10.ANS").c_str(), (node + "/ALSO.ANS").c_str()), 0);
  }

  // Runs the door, the records changed under it as the header says; then
  // meanwhile() before the door goes on.
  RunResult Run(
      long long file_size_limit, const std::function<void()>& meanwhile = [] {}) const {
    test_support::RunOptions options;
    options.args = {"TOP10"};
    options.env = {{"MOSSGATE_DRIVE_C", c},
                   {"PCEXPRESS", "C:\\PCE"},
                   {"MOSSGATE_SCREEN", "off"},
                   {"MOSSGATE_CLOCK", "2026-12-22T10:30:00"}};
    options.cwd = node;
    options.dump_screen = false;
    options.file_size_limit = file_size_limit;
    // Every sharing mark on the user file is taken: the door tries it again.
    const int users = open((c + "/BBS/USERS.DAT").c_str(), O_RDWR | O_CLOEXEC);
    struct flock everything = {};
    everything.l_type = F_WRLCK;
    everything.l_whence = SEEK_SET;
    EXPECT_EQ(fcntl(users, F_OFD_SETLK, &everything), 0);
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    inotify_add_watch(watch, (c + "/PCE").c_str(), IN_CLOSE);
    options.during = [&](int) {
      // The node configuration is loaded last; its close is the moment.
      bool loaded = false;
      alignas(inotify_event) char events[4096];
      pollfd ready = {watch, POLLIN, 0};
      while (!loaded && poll(&ready, 1, 60000) == 1) {
        const ssize_t n = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          if (event->len > 0 && std::strcmp(event->name, "EXPRESS.CF0") == 0) loaded = true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      EXPECT_TRUE(loaded) << "the door never loaded its records";
      Overwrite(c + "/PCE/PCEDOOR.DA0", old_drop);
      Overwrite(c + "/PCE/EXPRESS.CF0", old_config);
      meanwhile();
      close(users);
    };
    const RunResult r = test_support::RunProgram(options);
    close(watch);
    return r;
  }

  // Each file is the old or the new one, whole; a bulletin's names are one
  // file. Which files are new is returned, in the order drop, config,
  // ASCII, ANSI. told: where a disk refuses the old bytes back too, a file
  // may be cut if the line on standard error in told says so.
  std::vector<bool> ExpectEachWhole(const std::string& told = "") const {
    const struct {
      std::string path, old_bytes, new_bytes;
    } files[] = {{c + "/PCE/PCEDOOR.DA0", old_drop, drop},
                 {c + "/PCE/EXPRESS.CF0", old_config, config},
                 {node + "/TOP10.ASC", old_ascii, AsciiOf()},
                 {node + "/TOP10.ANS", old_ansi, AnsiOf()}};
    std::vector<bool> written;
    for (const auto& file : files) {
      const std::string now = ReadFile(file.path);
      const std::size_t line = told.find("write " + file.path + ": ");
      const bool cut_told =
          line != std::string::npos &&
          told.substr(line, told.find('\n', line) - line).find("could not be put back") !=
              std::string::npos;
      EXPECT_TRUE(now == file.old_bytes || now == file.new_bytes || cut_told)
          << file.path << ": " << now.size() << " bytes, the old " << file.old_bytes.size()
          << ", the new " << file.new_bytes.size() << "; new up to byte "
          << std::mismatch(now.begin(), now.end(), file.new_bytes.begin(), file.new_bytes.end())
                     .first -
                 now.begin();
      written.push_back(now == file.new_bytes);
    }
    EXPECT_EQ(ReadFile(node + "/ALSO.ASC"), ReadFile(node + "/TOP10.ASC"));
    EXPECT_EQ(ReadFile(node + "/ALSO.ANS"), ReadFile(node + "/TOP10.ANS"));
    return written;
  }
};

// Runs body(i) for i from 0 to count - 1, several at once.
void SideBySide(std::size_t count, const std::function<void(std::size_t)>& body) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < 12; ++w) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < count;) body(i);
    });
  }
  for (std::thread& worker : workers) worker.join();
}

// Every limit from none at all to past the largest file, in steps of 256
// bytes, and about each file's size. The old bulletins are longer than the new ones, so their
// blocks are there already and only the limit can refuse the text; where the limit lets a file
// through it is new, and the run succeeds once all four are.
// The thread sanitizer's runtime writes a file of its own before the program
// starts, which a limit of no bytes at all kills by SIGXFSZ before the
// program can ignore it; there the smallest limit is one byte.
#if defined(__SANITIZE_THREAD__)
constexpr long long kSmallestLimit = 1;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr long long kSmallestLimit = 1;
#else
constexpr long long kSmallestLimit = 0;
#endif
#else
constexpr long long kSmallestLimit = 0;
#endif

TEST(WriteInPlace, EveryFileSizeLimitLeavesEachFileOldOrNewWhole) {
  const std::size_t config_size = test_support::NodeConfiguration().bytes.size();
  const std::size_t drop_size = test_support::DropRecord(true, 30).bytes.size();
  const std::size_t ascii_size = AsciiOf().size(), ansi_size = AnsiOf().size();
  std::vector<long long> limits;
  for (long long limit = 0; limit < static_cast<long long>(config_size) + 256; limit += 256)
    limits.push_back(std::max(limit, kSmallestLimit));
  // The sizes themselves and a byte short of each.
  for (const std::size_t size : {drop_size, config_size, ascii_size, ansi_size}) {
    limits.push_back(static_cast<long long>(size));
    limits.push_back(static_cast<long long>(size) - 1);
  }
  // Every board is made before the first run: a file the test writes while a
  // door is started would be that door's too.
  std::vector<std::unique_ptr<test_support::ScratchDir>> roots;
  std::vector<std::unique_ptr<DoorBoard>> boards;
  for (std::size_t i = 0; i < limits.size(); ++i) {
    roots.push_back(std::make_unique<test_support::ScratchDir>());
    boards.push_back(
        std::make_unique<DoorBoard>(roots.back()->path(), ascii_size + 700, ansi_size + 1500));
  }
  SideBySide(limits.size(), [&](std::size_t i) {
    const long long limit = limits[i];
    SCOPED_TRACE("a limit of " + std::to_string(limit) + " bytes");
    const RunResult r = boards[i]->Run(limit);
    SCOPED_TRACE("the run's status " + std::to_string(r.status) + ", its output:\n" + r.out +
                 r.err);
    EXPECT_FALSE(r.signalled);
    const std::vector<bool> written = boards[i]->ExpectEachWhole();
    const auto fits = [&](std::size_t size) { return static_cast<std::size_t>(limit) >= size; };
    // The exit chain writes the drop record back whatever the bulletins
    // did; the node configuration follows only where that succeeded.
    EXPECT_EQ(written[0], fits(drop_size));
    EXPECT_EQ(written[1], fits(drop_size) && fits(config_size));
    EXPECT_EQ(written[2], fits(ascii_size));
    EXPECT_EQ(written[3], fits(ascii_size) && fits(ansi_size));
    const bool all = std::find(written.begin(), written.end(), false) == written.end();
    EXPECT_EQ(r.status, all ? 0 : 101);
  });
}

// A disk of its own from an image on a loop device, made with mkfs_command
// (the image's path appended), mounted while it lives; needs root.
// why_not() says why where it could not be made.
class LoopDisk {
 public:
  LoopDisk(const std::string& mkfs_command, std::size_t bytes) {
    const std::string image = scratch_.File("image");
    path_ = scratch_.File("disk");
    mkdir(path_.c_str(), 0755);
    if (geteuid() != 0) {
      why_not_ = "a loop-mounted disk needs root";
    } else if (access("/dev/loop-control", F_OK) != 0) {
      why_not_ = "no loop devices here";
    } else {
      WriteFile(image, "");
      if (truncate(image.c_str(), static_cast<off_t>(bytes)) != 0 ||
          std::system((mkfs_command + " " + image + " >/dev/null 2>&1").c_str()) != 0) {
        why_not_ = "cannot make the file system: " + mkfs_command;
      } else if (std::system(("mount -o loop " + image + " " + path_ + " 2>/dev/null").c_str()) !=
                 0) {
        why_not_ = "cannot mount the file system made by " + mkfs_command;
      } else {
        mounted_ = true;
      }
    }
  }
  ~LoopDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  const std::string& why_not() const { return why_not_; }
  const std::string& path() const { return path_; }

 private:
  test_support::ScratchDir scratch_;
  std::string path_;
  std::string why_not_;
  bool mounted_ = false;
};

// A full disk: the records keep their size, so on a disk that writes over a
// file's own blocks they are new; the plain bulletin's old file is longer
// than the new one and the colour bulletin's shorter, by a part of a block,
// so that the colour one finds no room.
struct FullDiskCase {
  const char* what;
  const char* mkfs;
  std::size_t bytes;
  bool over_own_blocks;  // a write over a file's blocks needs no new ones
};
const FullDiskCase kFullDisks[] = {
    {"ext4 with 1 KB blocks", "mkfs.ext4 -q -F -b 1024 -m 0", 4 << 20, true},
    // Copy-on-write: every write needs new blocks; a write the disk refuses
    // part way is put back, or the sysop is told that it could not be.
    {"btrfs", "mkfs.btrfs -q -f -M", 16 << 20, false},
};

class FullDisk : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDisk, LeavesEachFileOldOrNewWhole) {
  const FullDiskCase& c = GetParam();
  LoopDisk disk(c.mkfs, c.bytes);
  if (!disk.why_not().empty()) GTEST_SKIP() << disk.why_not();
  // The colour bulletin's old file ends 13 bytes short of the last block
  // its new text needs whole.
  const std::size_t ansi_size = AnsiOf().size();
  const DoorBoard board(disk.path(), AsciiOf().size() + 300, ansi_size - ansi_size % 1024 - 13);
  // Filled once the records hold their old bytes, before they are written back.
  const RunResult r = board.Run(-1, [&] { faults_test::FillDisk(disk.path()); });
  EXPECT_FALSE(r.signalled) << r.err;
  const std::vector<bool> written = board.ExpectEachWhole(c.over_own_blocks ? "" : r.err);
  EXPECT_EQ(r.status, 101) << r.out << r.err;
  EXPECT_FALSE(written[3]) << "the colour bulletin had no room";
  if (c.over_own_blocks) {
    EXPECT_TRUE(written[0]);
    EXPECT_TRUE(written[1]);
    EXPECT_TRUE(written[2]);
  }
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDisk, ::testing::ValuesIn(kFullDisks),
                         [](const ::testing::TestParamInfo<FullDiskCase>& info) {
                           return faults_test::CaseName(info.param.what);
                         });

}  // namespace
