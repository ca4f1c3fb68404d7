// The board the fault tests run the built program on: drive C holding
// BBS\USERS.DAT, and node directories holding MOSSGATE.CFG that receive the
// bulletins. What survives a fault is compared byte for byte.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "bbs_fixture.h"
#include "test_support.h"

namespace faults_test {

inline const char kColourCodes[] = "|09|11|07|14|40\r\n";

inline const std::vector<test_support::TestUser> kUsers = {
    {"ANN", "OSLO", 3}, {"BOB", "RIGA", 8}, {"CY", "BERN", 5}};

// The bulletins of kUsers with the sysop (if any) left out.
inline std::vector<app_test::ExpectedEntry> Ranked(const std::string& sysop = "") {
  std::vector<app_test::ExpectedEntry> ranked;
  for (const app_test::ExpectedEntry& entry : std::vector<app_test::ExpectedEntry>{
           {"BOB", "RIGA", 8}, {"CY", "BERN", 5}, {"ANN", "OSLO", 3}}) {
    if (entry.name != sysop) ranked.push_back(entry);
  }
  return ranked;
}
inline std::string AsciiOf(const std::string& sysop = "") {
  return app_test::ExpectedAscii(Ranked(sysop));
}
inline std::string AnsiOf(const std::string& sysop = "") {
  return app_test::ExpectedAnsi(Ranked(sysop), "|09", "|11", "|07", "|14", "|40");
}

// The names in a directory, sorted.
inline std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Takes every block left on the disk that holds directory, to the last
// byte, with a file FILLER there.
inline void FillDisk(const std::string& directory) {
  const int fd = open((directory + "/FILLER").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(1 << 16, 'f');
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  fsync(fd);
  close(fd);
}

// A test case's name from its description: the letters and digits in it.
inline std::string CaseName(const char* what) {
  std::string name;
  for (; *what != '\0'; ++what)
    if (std::isalnum(static_cast<unsigned char>(*what))) name += *what;
  return name;
}

// A tmpfs of its own on a scratch directory while it lives (a small disk to
// fill, a drive to make read-only); needs root. mounted() is false where the
// host refuses the mount.
class ScratchMount {
 public:
  explicit ScratchMount(const std::string& options)
      : options_(options),
        mounted_(mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {}
  ~ScratchMount() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool mounted() const { return mounted_; }
  const test_support::ScratchDir& dir() const { return dir_; }
  // From now on nothing on it can be written.
  bool MakeReadOnly() {
    return mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, options_.c_str()) ==
           0;
  }

 private:
  test_support::ScratchDir dir_;
  std::string options_;
  bool mounted_;
};

class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    drive_c_.Write("BBS/USERS.DAT", test_support::UserFileBytes(kUsers));
    node_.Write("MOSSGATE.CFG", kColourCodes);
  }

  // A run of `mossgate TOP10` in a node directory; no screen dump, so that
  // only the bulletins are written there.
  test_support::RunOptions Options(const std::string& node_directory,
                                   std::vector<std::string> args = {"TOP10"}) const {
    test_support::RunOptions options;
    options.args = std::move(args);
    options.env = {{"MOSSGATE_DRIVE_C", drive_c_.path()}};
    options.cwd = node_directory;
    options.dump_screen = false;
    return options;
  }

  test_support::ScratchDir drive_c_;
  test_support::ScratchDir node_;
};

}  // namespace faults_test
