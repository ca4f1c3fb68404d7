// DOS path resolution: drive mapping, letter case, "." and "..", relative
// names, the case a new file gets, and the links on the way.
#include "platform/dos/dos_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/dos/dos_file.h"
#include "platform/settings/host_settings.h"
#include "test_support.h"

namespace {

using test_support::ScratchDir;

class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(dir_.path().c_str(), resolved), nullptr);
    root_ = resolved;
    HostSettings settings;
    settings.drive_roots['D' - 'A'] = root_;
    UseHostSettings(settings);
    dir_.Write("users.dat", "");
    dir_.Write("SUB/file.txt", "");
    dir_.Write("SUB/Deep/x", "");
    dir_.Write("Both", "");
    dir_.Write("BOTH", "");
    dir_.Write("NEW.TXT", "");
  }
  void TearDown() override { UseHostSettings(HostSettings{}); }

  ScratchDir dir_;
  std::string root_;
};

TEST_F(DosPathTest, ResolvesOnAMappedDrive) {
  struct Case {
    const char* dos_path;
    std::uint16_t error;
    const char* host_below_root;  // expected host path below the drive root
  };
  const Case cases[] = {
      {"D:\\USERS.DAT", 0, "/users.dat"},
      {"d:/Sub/FILE.TXT", 0, "/SUB/file.txt"},
      {"D:\\sub\\deep\\X", 0, "/SUB/Deep/x"},
      {"D:SUB\\file.txt", 0, "/SUB/file.txt"},
      // The exact name wins over another entry differing only in case.
      {"D:\\Both", 0, "/Both"},
      {"D:\\BOTH", 0, "/BOTH"},
      // ".." never climbs above the drive root.
      {"D:\\..\\..\\USERS.DAT", 0, "/users.dat"},
      {"D:\\SUB\\..\\.\\SUB\\.\\file.txt", 0, "/SUB/file.txt"},
      {"D:\\SUB\\DEEP\\..\\..\\..\\SUB", 0, "/SUB"},
      {"D:\\", 0, ""},
      {"D:\\SUB\\", 0, "/SUB"},
      // A new file keeps its case, unless the name exists in another case.
      {"D:\\New.Log", 0, "/New.Log"},
      {"D:\\new.txt", 0, "/NEW.TXT"},
      {"D:\\sub\\Other.Dat", 0, "/SUB/Other.Dat"},
      // A directory on the way that does not exist.
      {"D:\\NOPE\\X", kDosPathNotFound, nullptr},
      {"D:\\SUB\\NOPE\\X", kDosPathNotFound, nullptr},
      // An unmapped drive other than C: is absent.
      {"E:\\X", kDosPathNotFound, nullptr},
      {"A:X", kDosPathNotFound, nullptr},
  };
  for (const Case& c : cases) {
    std::string host;
    EXPECT_EQ(ResolveDosPath(c.dos_path, host), c.error) << c.dos_path;
    if (c.error == 0) {
      std::string expected = root_ + c.host_below_root;
      if (std::string(c.host_below_root).empty()) {
        EXPECT_TRUE(host == root_ || host == root_ + "/") << c.dos_path << " -> " << host;
      } else {
        EXPECT_EQ(host, expected) << c.dos_path;
      }
    }
  }
}

// A name in another case is looked for among all of a directory's names,
// however many reads of the directory they take.
TEST_F(DosPathTest, AnotherCaseIsFoundAmongManyNames) {
  constexpr int kNames = 600;
  for (int k = 0; k < kNames; ++k) dir_.Write("MANY/FILE" + std::to_string(k) + ".DAT", "");
  for (int k = 0; k < kNames; ++k) {
    std::string host;
    ASSERT_EQ(ResolveDosPath("D:\\many\\file" + std::to_string(k) + ".dat", host), 0);
    EXPECT_EQ(host, root_ + "/MANY/FILE" + std::to_string(k) + ".DAT");
  }
}

TEST_F(DosPathTest, DriveCIsTheHostRootUnlessMapped) {
  std::string host;
  ASSERT_EQ(ResolveDosPath("C:\\TMP", host), 0);
  EXPECT_EQ(host, "/tmp");
  ASSERT_EQ(ResolveDosPath("\\..\\Tmp", host), 0);  // no drive: drive C
  EXPECT_EQ(host, "/tmp");

  HostSettings settings;
  settings.drive_roots['C' - 'A'] = root_;
  UseHostSettings(settings);
  ASSERT_EQ(ResolveDosPath("\\SUB\\FILE.TXT", host), 0);
  EXPECT_EQ(host, root_ + "/SUB/file.txt");
  ASSERT_EQ(ResolveDosPath("c:\\..\\users.DAT", host), 0);
  EXPECT_EQ(host, root_ + "/users.dat");
}

TEST_F(DosPathTest, RelativeNamesAreInTheHostCurrentDirectory) {
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir((root_ + "/SUB").c_str()), 0);
  struct Case {
    const char* dos_path;
    const char* expected;
  };
  const Case cases[] = {
      {"FILE.TXT", "/SUB/file.txt"},   {".\\file.txt", "/SUB/file.txt"},
      {"TOP10.ASC", "/SUB/TOP10.ASC"}, {"deep\\X", "/SUB/Deep/x"},
      {"..\\USERS.DAT", "/users.dat"},
  };
  for (const Case& c : cases) {
    std::string host;
    EXPECT_EQ(ResolveDosPath(c.dos_path, host), 0) << c.dos_path;
    EXPECT_EQ(host, root_ + c.expected) << c.dos_path;
  }
  ASSERT_EQ(chdir(saved), 0);
}

// The current directory inside drive D is D's current directory: ".." stops
// at D's root, however many there are. Outside every drive it is only a
// host directory, and ".." climbs to "/".
TEST_F(DosPathTest, RelativeNamesStopAtTheRootOfTheDriveTheyAreIn) {
  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ScratchDir outside;
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(outside.path().c_str(), resolved), nullptr);
  const std::string elsewhere = resolved;
  outside.Write("A/B/x", "");
  struct Case {
    std::string cwd;
    const char* dos_path;
    std::string expected;
  };
  const Case cases[] = {
      {root_ + "/SUB/Deep", "..\\..\\..\\OUT1", root_ + "/OUT1"},
      {root_ + "/SUB/Deep", "..\\..\\..\\..\\..\\..\\SUB\\file.txt", root_ + "/SUB/file.txt"},
      {root_ + "/SUB", "../../users.dat", root_ + "/users.dat"},
      {root_, "..", root_},
      {root_ + "/SUB/Deep", ".\\..\\..\\SUB\\.\\..\\NEW.TXT", root_ + "/NEW.TXT"},
      {elsewhere + "/A/B", "..\\..\\x", elsewhere + "/x"},
      {elsewhere, "..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\tmp", "/tmp"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(chdir(c.cwd.c_str()), 0) << c.cwd;
    std::string host;
    EXPECT_EQ(ResolveDosPath(c.dos_path, host), 0) << c.dos_path;
    EXPECT_EQ(host, c.expected) << c.cwd << " " << c.dos_path;
  }

  // Drives that nest: the deepest one the directory lies in is its drive,
  // also when that drive is mapped through a symbolic link.
  const std::string link = elsewhere + "/sub-link";
  ASSERT_EQ(symlink((root_ + "/SUB").c_str(), link.c_str()), 0);
  HostSettings settings = Settings();
  settings.drive_roots['E' - 'A'] = link;
  UseHostSettings(settings);
  ASSERT_EQ(chdir((root_ + "/SUB/Deep").c_str()), 0);
  std::string host;
  EXPECT_EQ(ResolveDosPath("..\\..\\file.txt", host), 0);
  EXPECT_EQ(host, root_ + "/SUB/file.txt");
  ASSERT_EQ(chdir(saved), 0);
}

// Links on the way (the drive's own, a directory's, the last name's) are
// followed to a host path that names no link: relative targets from the
// link's directory, ".." in a target as the kernel takes it, chains, and a
// link to a name not there yet, where a new file goes. A loop is 3.
TEST_F(DosPathTest, LinksOnTheWayLeaveAHostPathWithoutLinks) {
  const struct {
    const char* link;
    const char* target;
  } links[] = {{"UP", "SUB/Deep/.."},       {"ABS", ""},      {"CHAIN", "UP"},
               {"DANGLING", "SUB/new.txt"}, {"LOOP", "LOOP"}, {"SUB/PARENT", ".."}};
  for (const auto& l : links) {
    const std::string target = std::string(l.target).empty() ? root_ + "/SUB" : l.target;
    ASSERT_EQ(symlink(target.c_str(), dir_.File(l.link).c_str()), 0) << l.link;
  }
  ASSERT_EQ(symlink(root_.c_str(), dir_.File("DRIVE").c_str()), 0);
  struct Case {
    const char* dos_path;
    std::uint16_t error;
    const char* host_below_root;
  };
  const Case cases[] = {
      {"D:\\UP\\FILE.TXT", 0, "/SUB/file.txt"},        {"D:\\ABS\\DEEP\\X", 0, "/SUB/Deep/x"},
      {"D:\\CHAIN\\file.txt", 0, "/SUB/file.txt"},     {"D:\\DANGLING", 0, "/SUB/new.txt"},
      {"D:\\SUB\\PARENT\\USERS.DAT", 0, "/users.dat"}, {"D:\\ABS", 0, "/SUB"},
      {"E:\\SUB\\file.txt", 0, "/SUB/file.txt"},       {"D:\\LOOP", kDosPathNotFound, nullptr},
      {"D:\\LOOP\\X", kDosPathNotFound, nullptr},
  };
  HostSettings settings;
  settings.drive_roots['D' - 'A'] = root_;
  settings.drive_roots['E' - 'A'] = root_ + "/DRIVE";
  UseHostSettings(settings);
  for (const Case& c : cases) {
    std::string host;
    EXPECT_EQ(ResolveDosPath(c.dos_path, host), c.error) << c.dos_path;
    if (c.error == 0) {
      EXPECT_EQ(host, root_ + c.host_below_root) << c.dos_path;
    }
  }
}

TEST_F(DosPathTest, BadNamesAndDrivesAreRejected) {
  std::string host;
  EXPECT_EQ(ResolveDosPath(std::string_view("D:\\USERS\0.DAT", 14), host), kDosPathNotFound);

  HostSettings settings;
  settings.drive_roots['F' - 'A'] = root_ + "/missing";
  UseHostSettings(settings);
  EXPECT_EQ(ResolveDosPath("F:\\X", host), kDosPathNotFound);

  // A drive's directory that goes away after its first use, or is then a
  // file, is no drive any more: an existing name, a new one, the root.
  const std::string gone = root_ + "/GONE";
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  dir_.Write("GONE/USERS.DAT", "");
  settings.drive_roots['G' - 'A'] = gone;
  UseHostSettings(settings);
  ASSERT_EQ(ResolveDosPath("G:\\USERS.DAT", host), 0);
  ASSERT_EQ(unlink((gone + "/USERS.DAT").c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);
  for (int as_file = 0; as_file < 2; ++as_file) {
    if (as_file) dir_.Write("GONE", "");
    for (const char* dos_path : {"G:\\USERS.DAT", "G:\\NEW.TXT", "G:\\", "G:"})
      EXPECT_EQ(ResolveDosPath(dos_path, host), kDosPathNotFound) << dos_path << " " << as_file;
  }
}

}  // namespace
