// The protected-symlinks rule applied by the program itself, name by name.
#include "platform/host/protected_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Whether the rule would follow a link found in directory: in a sticky
// world-writable directory only a link of the directory's owner or of this
// process's user.
bool MayFollow(const std::string& directory, const struct stat& link) {
  if (link.st_uid == geteuid()) return true;
  struct stat st;
  if (stat(directory.c_str(), &st) != 0) return false;
  constexpr mode_t kShared = S_ISVTX | S_IWOTH;
  return (st.st_mode & kShared) != kShared || st.st_uid == link.st_uid;
}

}  // namespace

std::vector<std::string> PathNames(std::string_view path) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) names.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

int FollowProtectedLinks(std::string& path, std::size_t known, std::string& refused) {
  constexpr int kMostLinks = 40;  // as the host's own limit
  std::string walked;             // the names followed so far, no link among them
  if (path.empty() || path.front() != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return ENOENT;
    walked = std::strcmp(cwd, "/") == 0 ? "" : cwd;
    known = 0;
  } else {
    walked = path.substr(0, known);
    if (!walked.empty() && walked.back() == '/') walked.pop_back();
  }
  // Still to walk, the next one last.
  std::vector<std::string> left = PathNames(std::string_view(path).substr(known));
  std::reverse(left.begin(), left.end());
  int links = 0;
  while (!left.empty()) {
    const std::string name = std::move(left.back());
    left.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      walked.resize(walked.empty() ? 0 : walked.rfind('/'));
      continue;
    }
    const std::string directory = walked.empty() ? "/" : walked;
    walked += "/" + name;
    struct stat st;
    if (lstat(walked.c_str(), &st) != 0) break;
    if (!S_ISLNK(st.st_mode)) continue;
    if (++links > kMostLinks) return ELOOP;
    if (!MayFollow(directory, st)) {
      refused = walked;
      return EACCES;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(walked.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return ENOENT;
    target.resize(static_cast<std::size_t>(n));
    walked = target.front() == '/' ? "" : directory == "/" ? "" : directory;
    std::vector<std::string> names = PathNames(target);
    left.insert(left.end(), names.rbegin(), names.rend());
  }
  for (auto name = left.rbegin(); name != left.rend(); ++name) walked += "/" + *name;
  path = walked.empty() ? "/" : walked;
  return 0;
}
