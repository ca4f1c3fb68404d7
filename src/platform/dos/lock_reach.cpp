// The file system a shared file lies on, looked up once per device in
// /proc/self/mountinfo: a FUSE mount whose type or subtype names a file
// system that keeps locks local, or a plain FUSE mount over a directory of
// this machine (bindfs names itself so), is warned about once per run.
#include "platform/dos/lock_reach.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>

#include "platform/host/shown_text.h"

namespace {

// FUSE file systems that answer locks in the client's kernel: their servers
// (an SSH or cloud storage server, a directory) know nothing of them.
constexpr std::array<std::string_view, 5> kLocalLockFileSystems = {"sshfs", "bindfs", "rclone",
                                                                   "s3fs", "gcsfuse"};

// A mountinfo field with its octal escapes (\040 for a space) undone.
std::string Unescaped(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// What the file system of device is called where it keeps locks on this
// machine only ("fuse.sshfs", "fuse over /srv/bbs"); empty for any other.
std::string LocalLockFileSystem(dev_t device) {
  std::ifstream mountinfo("/proc/self/mountinfo");
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string line;
  while (std::getline(mountinfo, line)) {
    // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS
    std::istringstream fields(line);
    std::string id, parent, numbers, word;
    if (!(fields >> id >> parent >> numbers) || numbers != wanted) continue;
    while (fields >> word && word != "-") {
    }
    std::string type, source;
    if (!(fields >> type >> source)) return {};
    const bool fuse = type == "fuse" || type.starts_with("fuse.") || type == "fuseblk" ||
                      type.starts_with("fuseblk.");
    if (!fuse) return {};
    const std::size_t dot = type.find('.');
    const std::string_view subtype =
        dot == std::string::npos ? std::string_view{} : std::string_view(type).substr(dot + 1);
    for (const std::string_view name : kLocalLockFileSystems) {
      if (subtype == name) return type;
    }
    // A FUSE file system named after a directory of this machine serves that
    // directory: its locks stay here, even where the directory is shared.
    const std::string directory = Unescaped(source);
    struct stat st;
    if (subtype.empty() && directory.starts_with('/') && stat(directory.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode))
      return type + " over " + directory;
    return {};
  }
  return {};
}

}  // namespace

void WarnWhereLocksStayLocal(int fd, const std::string& host_path) {
  static bool warned = false;
  static auto* const looked_up = new std::set<dev_t>;
  struct stat st;
  if (warned || fstat(fd, &st) != 0 || !looked_up->insert(st.st_dev).second) return;
  const std::string file_system = LocalLockFileSystem(st.st_dev);
  if (file_system.empty()) return;
  warned = true;
  std::fprintf(stderr,
               "mossgate: %s lies on %s, which keeps file locks on this machine only; nodes on "
               "other machines do not see this run's sharing\n",
               ShownHostName(host_path).c_str(), ShownHostName(file_system).c_str());
}
