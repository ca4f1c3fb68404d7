// Text files replaced whole at their close, where other users and killed
// runs share the directory: names planted where the new contents might go,
// leftovers of killed runs, and links in a sticky world-writable directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "holding_process.h"
#include "platform/dos/dos_file.h"
#include "platform/settings/host_settings.h"
#include "test_support.h"

namespace {

using test_support::ScratchDir;

constexpr int kNoSeccomp = 77;

// From now on this process gets no unnamed files (O_TMPFILE), as on a file
// system without them; false where no seccomp filter can be installed.
bool RefuseUnnamedFiles() {
  constexpr unsigned kTmpFileBit = O_TMPFILE & ~O_DIRECTORY;
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kTmpFileBit),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kTmpFileBit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

std::uint16_t WriteWhole(const char* dos_path, const std::string& text) {
  TextFile file;
  if (std::uint16_t error = CreateTextForOutput(file, dos_path)) return error;
  if (std::uint16_t error = WriteText(file, text)) return error;
  return CloseTextFile(file);
}

// Runs body in a child process; its exit status.
int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process without unnamed files writing D:\TOP10.ASC, stopped before its
// close until it is killed.
class UnfinishedWriter : public HoldingProcess {
 public:
  UnfinishedWriter()
      : HoldingProcess(false, [] {
          static TextFile file;
          return RefuseUnnamedFiles() && CreateTextForOutput(file, "D:\\TOP10.ASC") == kDosOk &&
                 WriteText(file, std::string(20000, 'x')) == kDosOk;
        }) {}
  bool writing() const { return took(); }
};

class BulletinReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HostSettings settings;
    settings.drive_roots['D' - 'A'] = dir_.path();
    UseHostSettings(settings);
  }
  void TearDown() override { UseHostSettings(HostSettings{}); }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchDir dir_;
};

// Files and links planted by another user, in the sticky world-writable
// directory the bulletin goes to, at every name the writing process's id
// alone would give, neither block the write nor redirect it, with unnamed new
// contents or without. (Without root, this user plants them.)
TEST_F(BulletinReplaceTest, NamesPlantedForTheNewContentsNeitherBlockNorRedirect) {
  dir_.Write("OUTSIDE", "outside");
  const std::string shared = dir_.File("SHARED");
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  chmod(dir_.path().c_str(), 0755);
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed new contents" : "named new contents");
    dir_.Write("SHARED/TOP10.ASC", "old");
    const int result = InChild([&] {
      if (!unnamed && !RefuseUnnamedFiles()) return kNoSeccomp;
      const pid_t writer = getpid();
      const int planted = InChild([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 1;
        for (int attempt = 0; attempt < 100; ++attempt) {
          const std::string name = shared + "/.TOP10.ASC." + std::to_string(writer) + "-" +
                                   std::to_string(attempt) + ".new";
          if (attempt % 2 == 0) {
            test_support::WriteFile(name, "planted");
          } else if (symlink(dir_.File("OUTSIDE").c_str(), name.c_str()) != 0) {
            return 1;
          }
        }
        return 0;
      });
      if (planted != 0) return 99;
      return static_cast<int>(WriteWhole("D:\\SHARED\\TOP10.ASC", "new"));
    });
    if (result == kNoSeccomp) GTEST_SKIP() << "no seccomp filter here to refuse unnamed files";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(dir_.Read("SHARED/TOP10.ASC"), "new");
    EXPECT_EQ(dir_.Read("OUTSIDE"), "outside");
  }
}

// A write removes what killed runs of its own user left under a temporary
// name in the directory; the new contents of a process still writing, and
// another user's leftovers, stay.
TEST_F(BulletinReplaceTest, LeftoversOfKilledRunsAreRemovedOthersKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a leftover to uid 65534";
  dir_.Write("TOP10.ASC", "old");
  std::vector<std::string> known = Entries();
  // The name each writer added.
  auto added = [&](UnfinishedWriter& writer, bool kill) {
    EXPECT_TRUE(writer.writing());
    if (kill) writer.Kill();
    std::vector<std::string> now = Entries(), added_names;
    std::set_difference(now.begin(), now.end(), known.begin(), known.end(),
                        std::back_inserter(added_names));
    known = now;
    return added_names.size() == 1 ? added_names.front() : std::string("?");
  };
  // Each writer removes what the ones before left that it may remove, so
  // the killed run of this user comes last.
  UnfinishedWriter other_user;
  if (!other_user.writing()) GTEST_SKIP() << "no seccomp filter here to refuse unnamed files";
  const std::string foreign = added(other_user, true);
  ASSERT_EQ(lchown(dir_.File(foreign).c_str(), 65534, 65534), 0);
  UnfinishedWriter live;
  const std::string running = added(live, false);
  UnfinishedWriter killed_run;
  const std::string killed = added(killed_run, true);

  ASSERT_EQ(WriteWhole("D:\\TOP10.ASC", "new"), 0);
  EXPECT_EQ(dir_.Read("TOP10.ASC"), "new");
  std::vector<std::string> expected = {"TOP10.ASC", foreign, running};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Entries(), expected) << "killed run's leftover: " << killed;
}

// A writer at work in another pid namespace (a container, another machine:
// its process id means nothing to the sweeping run) keeps its new contents
// from the sweep of a run that cannot see its process; once it is killed, the
// same run removes them.
TEST_F(BulletinReplaceTest, AWriterOutsideThePidNamespaceKeepsItsNewContentsWhileItLives) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a pid namespace of its own";
  dir_.Write("TOP10.ASC", "old");
  const std::vector<std::string> before = Entries();
  // The bulletin written by the first process of a new pid namespace.
  const auto write_from_another_namespace = [&] {
    return InChild([&] {
      if (unshare(CLONE_NEWPID) != 0) return 98;
      return InChild([&] { return static_cast<int>(WriteWhole("D:\\TOP10.ASC", "new")); });
    });
  };
  UnfinishedWriter live;
  if (!live.writing()) GTEST_SKIP() << "no seccomp filter here to refuse unnamed files";
  const std::vector<std::string> writing = Entries();
  ASSERT_EQ(writing.size(), before.size() + 1);

  EXPECT_EQ(write_from_another_namespace(), 0);
  EXPECT_EQ(Entries(), writing) << "the live writer's new contents were removed";
  live.Kill();
  EXPECT_EQ(write_from_another_namespace(), 0);
  EXPECT_EQ(Entries(), before) << "the killed writer's leftover stayed";
  EXPECT_EQ(dir_.Read("TOP10.ASC"), "new");
}

// A link on the way to a bulletin, its name's own or a directory's, is
// followed as the kernel's protected-symlinks rule allows, whatever the
// host's own setting: in a sticky world-writable directory only a link of
// the directory's owner or of the running user. A link refused there is
// error 5, and nothing is written anywhere.
TEST_F(BulletinReplaceTest, LinksInStickyWorldWritableDirectoriesFollowTheProtectedRule) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give links to other users";
  constexpr uid_t kDirectoryOwner = 1, kOtherUser = 65534;
  struct Case {
    const char* what;
    mode_t directory_mode;
    uid_t link_owner;
    bool chained;       // reached through a link of the running user elsewhere
    bool as_directory;  // the link stands for the directory the bulletin is in
    bool followed;
  };
  const Case cases[] = {
      {"another user's link, sticky 1777", 01777, kOtherUser, false, false, false},
      {"another user's link reached through ours", 01777, kOtherUser, true, false, false},
      {"another user's link as a directory on the way", 01777, kOtherUser, false, true, false},
      {"another user's link as a directory, reached through ours", 01777, kOtherUser, true, true,
       false},
      {"the directory owner's link", 01777, kDirectoryOwner, false, false, true},
      {"the directory owner's link as a directory on the way", 01777, kDirectoryOwner, false, true,
       true},
      {"the running user's link", 01777, 0, false, false, true},
      {"another user's link, 0777 without sticky", 0777, kOtherUser, false, false, true},
      {"another user's link as a directory, 0777 without sticky", 0777, kOtherUser, false, true,
       true},
      {"another user's link, sticky 1775", 01775, kOtherUser, false, false, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string directory = "SHARED" + std::to_string(++round);
    ASSERT_EQ(mkdir(dir_.File(directory).c_str(), 0755), 0);
    ASSERT_EQ(chown(dir_.File(directory).c_str(), kDirectoryOwner, kDirectoryOwner), 0);
    ASSERT_EQ(chmod(dir_.File(directory).c_str(), c.directory_mode), 0);
    dir_.Write("TARGETS/TOP10.ASC", "old");
    const std::string link = dir_.File(directory + (c.as_directory ? "/SUB" : "/TOP10.ASC"));
    const std::string target = dir_.File(c.as_directory ? "TARGETS" : "TARGETS/TOP10.ASC");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    std::string name = "D:\\" + directory + (c.as_directory ? "\\SUB\\TOP10.ASC" : "\\TOP10.ASC");
    if (c.chained) {
      ASSERT_EQ(symlink(link.c_str(), dir_.File("MINE").c_str()), 0);
      name = c.as_directory ? "D:\\MINE\\TOP10.ASC" : "D:\\MINE";
    }
    const std::vector<std::string> before = Entries();
    EXPECT_EQ(WriteWhole(name.c_str(), "new"), c.followed ? kDosOk : kDosAccessDenied);
    EXPECT_EQ(dir_.Read("TARGETS/TOP10.ASC"), c.followed ? "new" : "old");
    struct stat st;
    EXPECT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";
    EXPECT_EQ(Entries(), before);
    if (c.chained) unlink(dir_.File("MINE").c_str());
  }
}

// A bulletin with a second hard link is written in place: both names show
// the new text, still one file.
TEST_F(BulletinReplaceTest, ABulletinWithSeveralNamesIsWrittenInPlace) {
  dir_.Write("TOP10.ASC", "old");
  ASSERT_EQ(link(dir_.File("TOP10.ASC").c_str(), dir_.File("ALSO.ASC").c_str()), 0);
  ASSERT_EQ(WriteWhole("D:\\TOP10.ASC", std::string(40000, 'n')), kDosOk);
  EXPECT_EQ(dir_.Read("ALSO.ASC"), std::string(40000, 'n'));
  struct stat st;
  ASSERT_EQ(stat(dir_.File("TOP10.ASC").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"ALSO.ASC", "TOP10.ASC"}));
}

}  // namespace
