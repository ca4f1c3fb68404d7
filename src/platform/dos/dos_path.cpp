// DOS path names resolved to host paths. Drive letters map to host
// directories; each component matches a host entry in any letter case, the
// exact name first; ".." stops at the drive root as it does in DOS, also
// for a relative name when the current directory lies in a drive. Links on
// the way are followed only as the protected-symlinks rule allows.
#include "platform/dos/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "platform/dos/dos_file.h"
#include "platform/host/protected_links.h"
#include "platform/host/shown_text.h"
#include "platform/settings/host_settings.h"

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

char FoldCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Join(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

// The host name in directory that matches name: the exact name when it
// exists, else the first (in byte order, so the choice is stable) that
// differs only in letter case. Empty when there is none. is_link: whether
// the name found is a symbolic link.
std::string MatchEntry(const std::string& directory, const std::string& name, bool& is_link) {
  struct stat st;
  is_link = false;
  if (lstat(Join(directory, name).c_str(), &st) == 0) {
    is_link = S_ISLNK(st.st_mode);
    return name;
  }
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return {};
  std::string best;
  while (const dirent* entry = readdir(dir)) {
    std::string_view candidate = entry->d_name;
    if (!SameInAnyCase(candidate, name)) continue;
    if (best.empty() || candidate < best) best = candidate;
  }
  closedir(dir);
  if (!best.empty())
    is_link = lstat(Join(directory, best).c_str(), &st) != 0 || S_ISLNK(st.st_mode);
  return best;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// How many of the names of the current directory are the host directory of
// the drive it lies in (the deepest drive, where drives nest); 0 outside
// every drive. Drive roots are compared as the kernel names them, symbolic
// links resolved, since the current directory is named that way.
std::size_t DriveFloor(const std::vector<std::string>& cwd) {
  std::size_t floor = 0;
  // Each drive's root as the kernel names it, looked up once a run.
  static auto* const roots = new std::map<std::string, std::vector<std::string>>;
  for (const auto& mapped : Settings().drive_roots) {
    if (!mapped) continue;
    auto found = roots->find(*mapped);
    if (found == roots->end()) {
      char resolved[PATH_MAX];
      if (realpath(mapped->c_str(), resolved) == nullptr) continue;
      found = roots->emplace(*mapped, PathNames(resolved)).first;
    }
    const std::vector<std::string>& root = found->second;
    if (root.size() > cwd.size() || root.size() <= floor) continue;
    if (std::equal(root.begin(), root.end(), cwd.begin())) floor = root.size();
  }
  return floor;
}

// The host path with every link on the way followed as the protected-symlinks
// rule allows; a link it refuses is error 5, named on standard error.
std::uint16_t FollowLinksOnTheWay(std::string& path, std::size_t known = 0) {
  std::string refused;
  switch (FollowProtectedLinks(path, known, refused)) {
    case 0:
      return kDosOk;
    case EACCES:
      NoteHostReason("follow the link", refused, EACCES);
      return kDosAccessDenied;
    default:
      return kDosPathNotFound;
  }
}

// A drive's host directory with its links followed, once a run: the
// setting names it, and no open needs to walk it again.
std::uint16_t DriveRootWithoutLinks(std::string& root) {
  static auto* const resolved = new std::map<std::string, std::string>;
  if (const auto found = resolved->find(root); found != resolved->end()) {
    root = found->second;
    return kDosOk;
  }
  std::string walked = root;
  if (std::uint16_t error = FollowLinksOnTheWay(walked)) return error;
  resolved->emplace(root, walked);
  root = walked;
  return kDosOk;
}

}  // namespace

std::uint16_t ResolveDosPath(std::string_view dos_path, std::string& host_path) {
  if (dos_path.find('\0') != std::string_view::npos) return kDosPathNotFound;

  // The base the components are resolved from, and the floor ".." stops at.
  std::string root;
  std::vector<std::string> components;
  std::size_t floor = 0;
  // How many of the leading components, below a root without links, are
  // known to be no link (the current directory's, as the kernel names it).
  std::size_t known = 0;
  std::string_view rest = dos_path;
  bool has_drive = rest.size() >= 2 && rest[1] == ':' &&
                   ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
  if (has_drive || (!rest.empty() && IsSeparator(rest[0]))) {
    int drive = has_drive ? FoldCase(rest[0]) - 'a' : 2;
    if (has_drive) rest.remove_prefix(2);
    const auto& mapped = Settings().drive_roots[static_cast<std::size_t>(drive)];
    if (mapped) {
      root = *mapped;
    } else if (drive == 2) {
      root.assign(1, '/');
    } else {
      return kDosPathNotFound;
    }
    if (!IsDirectory(root)) return kDosPathNotFound;
    if (std::uint16_t error = DriveRootWithoutLinks(root)) return error;
  } else {
    // A relative name is in the host current directory. When that lies in a
    // drive's host directory it is the drive's current directory, and ".."
    // stops at the drive's root; elsewhere it stops at "/".
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return kDosPathNotFound;
    root.assign(1, '/');
    components = PathNames(cwd);
    known = components.size();
    floor = DriveFloor(components);
  }

  // Split the DOS part into names.
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    if (end > start) names.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }

  // The host path of the components resolved so far.
  auto current = [&] {
    std::string path = root;
    for (const auto& c : components) path = Join(path, c);
    return path;
  };

  // Whether a name matched below the part known to have no link is one.
  bool link_on_the_way = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    bool last = i + 1 == names.size();
    if (name == ".") continue;
    if (name == "..") {
      if (components.size() > floor) components.pop_back();
      known = std::min(known, components.size());
      continue;
    }
    std::string directory = current();
    bool is_link = false;
    std::string match = MatchEntry(directory, name, is_link);
    link_on_the_way = link_on_the_way || is_link;
    if (match.empty()) {
      // A directory the running user may not look into is named for the sysop.
      if (faccessat(AT_FDCWD, directory.c_str(), X_OK, AT_EACCESS) != 0)
        NoteHostReason("open", directory, errno, "search");
      // A directory on the way must exist; a last name that does not is a
      // new file and keeps the case in which it was written.
      if (!last) return kDosPathNotFound;
      match = name;
    }
    components.push_back(match);
  }
  host_path = current();
  // Where no name on the way is a link the path is the host's own.
  if (!link_on_the_way) return kDosOk;
  std::string without_links = root;
  for (std::size_t i = 0; i < known; ++i) without_links = Join(without_links, components[i]);
  return FollowLinksOnTheWay(host_path, without_links.size());
}

void NoteHostReason(std::string_view action, const std::string& host_path, int error,
                    std::string_view need) {
  if (error != EACCES && error != EPERM && error != EROFS && error != ENOSPC && error != EDQUOT)
    return;
  std::string reason = std::strerror(error);
  if (!need.empty()) reason += " (" + std::string(need) + " access needed)";
  NoteRefusal(action, host_path, reason);
}

void NoteRefusal(std::string_view action, const std::string& host_path, std::string_view reason) {
  static auto* const noted = new std::set<std::string>;
  if (!noted->insert(host_path).second) return;
  std::fprintf(stderr, "mossgate: %.*s %s: %.*s\n", static_cast<int>(action.size()), action.data(),
               ShownHostName(host_path).c_str(), static_cast<int>(reason.size()), reason.data());
}
