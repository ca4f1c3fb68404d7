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

// Appends a name to a host path, with a separator where the path has none.
void AppendName(std::string& path, std::string_view name) {
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
}

// Appends to path, a host directory, the name in it that matches name: the
// exact name when it exists, else the first (in byte order, so the choice is
// stable) that differs only in letter case. False, and path as it was, when
// there is none; lookup_error is then why the exact name was not found.
// is_link: whether the name found is a symbolic link.
bool AppendMatch(std::string& path, std::string_view name, bool& is_link, int& lookup_error) {
  const std::size_t directory_size = path.size();
  struct stat st;
  is_link = false;
  AppendName(path, name);
  if (lstat(path.c_str(), &st) == 0) {
    is_link = S_ISLNK(st.st_mode);
    return true;
  }
  lookup_error = errno;
  path.resize(directory_size);
  // The directory's names are read into a buffer of this frame, so a name
  // looked up in another case (or not there: the BBS's retried opens) costs
  // no allocation.
  const int directory = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return false;
  std::string best;
  alignas(dirent64) char entries[8192];
  ssize_t n;
  while ((n = getdents64(directory, entries, sizeof entries)) > 0) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      std::string_view candidate = entry->d_name;
      if (!SameInAnyCase(candidate, name)) continue;
      if (best.empty() || candidate < best) best = candidate;
    }
  }
  close(directory);
  if (best.empty()) return false;
  AppendName(path, best);
  is_link = lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode);
  return true;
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
// setting names it, and no open needs to walk it again. One that is no
// directory the first time is path not found.
std::uint16_t DriveRootWithoutLinks(std::string& root) {
  static auto* const resolved = new std::map<std::string, std::string>;
  if (const auto found = resolved->find(root); found != resolved->end()) {
    root = found->second;
    return kDosOk;
  }
  if (!IsDirectory(root)) return kDosPathNotFound;
  std::string walked = root;
  if (std::uint16_t error = FollowLinksOnTheWay(walked)) return error;
  resolved->emplace(root, walked);
  root = walked;
  return kDosOk;
}

}  // namespace

std::uint16_t ResolveDosPath(std::string_view dos_path, std::string& host_path) {
  if (dos_path.find('\0') != std::string_view::npos) return kDosPathNotFound;

  // The host path of the names resolved so far: the base they are resolved
  // from (root_size bytes), then a name for each of `ends`, the place where
  // it ends; ".." goes back one name, down to the floor.
  std::string path;
  std::size_t root_size = 0;
  std::vector<std::size_t> ends;
  ends.reserve(16);
  std::size_t floor = 0;
  // How many of the leading names, below a root without links, are known to
  // be no link (the current directory's, as the kernel names it).
  std::size_t known = 0;
  // Whether the drive's directory is known to be there still: a name found
  // in it shows it is, so it is looked at again only where none is found.
  bool drive_seen = true;
  std::string_view rest = dos_path;
  bool has_drive = rest.size() >= 2 && rest[1] == ':' &&
                   ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
  if (has_drive || (!rest.empty() && IsSeparator(rest[0]))) {
    int drive = has_drive ? FoldCase(rest[0]) - 'a' : 2;
    if (has_drive) rest.remove_prefix(2);
    const auto& mapped = Settings().drive_roots[static_cast<std::size_t>(drive)];
    if (mapped) {
      path = *mapped;
    } else if (drive == 2) {
      path.assign(1, '/');
    } else {
      return kDosPathNotFound;
    }
    if (std::uint16_t error = DriveRootWithoutLinks(path)) return error;
    root_size = path.size();
    drive_seen = false;
  } else {
    // A relative name is in the host current directory. When that lies in a
    // drive's host directory it is the drive's current directory, and ".."
    // stops at the drive's root; elsewhere it stops at "/".
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return kDosPathNotFound;
    path.assign(1, '/');
    root_size = 1;
    const std::vector<std::string> names = PathNames(cwd);
    for (const std::string& name : names) {
      AppendName(path, name);
      ends.push_back(path.size());
    }
    known = ends.size();
    floor = DriveFloor(names);
  }

  // Whether a name matched below the part known to have no link is one.
  bool link_on_the_way = false;
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view name = rest.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (ends.size() > floor) ends.pop_back();
      path.resize(ends.empty() ? root_size : ends.back());
      known = std::min(known, ends.size());
      continue;
    }
    bool is_link = false;
    int lookup_error = 0;
    if (AppendMatch(path, name, is_link, lookup_error)) {
      link_on_the_way = link_on_the_way || is_link;
      drive_seen = true;
    } else {
      // Nothing found yet: the drive's directory itself may be gone.
      if (!drive_seen && !IsDirectory(path)) return kDosPathNotFound;
      drive_seen = true;
      // A directory the running user may not look into is named for the
      // sysop (a name looked up and not there was looked for in it).
      if (lookup_error != ENOENT && faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0)
        NoteHostReason("open", path, errno, "search");
      // A directory on the way must exist; a last name that does not is a
      // new file and keeps the case in which it was written.
      const bool last = rest.find_first_not_of("\\/", end) == std::string_view::npos;
      if (!last) return kDosPathNotFound;
      AppendName(path, name);
    }
    ends.push_back(path.size());
  }
  if (!drive_seen && !IsDirectory(path)) return kDosPathNotFound;
  host_path = std::move(path);
  // Where no name on the way is a link the path is the host's own.
  if (!link_on_the_way) return kDosOk;
  return FollowLinksOnTheWay(host_path, known == 0 ? root_size : ends[known - 1]);
}

void NoteHostReason(std::string_view action, const std::string& host_path, int error,
                    std::string_view need) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    // A network file system's server gone or slow, a file replaced under an
    // open.
    case EIO:
    case ENOTCONN:
    case ESTALE:
    case ETIMEDOUT:
      break;
    default:
      return;
  }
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
