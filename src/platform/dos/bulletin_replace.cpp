// Replacing a file whole at its close: unforeseeable temporary names, the
// leftovers of killed runs swept, the rename and the directory's sync, and
// the text taken back for a write in place where no rename may replace it.
#include "platform/dos/bulletin_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string_view>

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/host_io.h"
#include "platform/host/host_clock.h"

namespace {

// A name beside the replaced file for its new contents that no other user
// can foresee: the process id and a random part. Its exact form is the one
// RemoveLeftovers looks for.
constexpr std::string_view kTemporarySuffix = ".new";
constexpr std::size_t kRandomDigits = 16;
constexpr unsigned kTemporaryNameAttempts = 100;

std::string TemporaryName(const std::string& target) {
  std::uint64_t random = 0;
  if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
    // Only before the host has gathered entropy: a clash is still refused.
    random ^= static_cast<std::uint64_t>(MonotonicMicros()) * 0x9E3779B97F4A7C15u;
  }
  char digits[kRandomDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
  const std::size_t slash = target.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return target.substr(0, base) + "." + target.substr(base) + "." + std::to_string(getpid()) + "-" +
         digits + std::string(kTemporarySuffix);
}

// Whether name has the exact form TemporaryName gives: ".NAME.PID-RANDOM.new".
bool IsTemporaryName(std::string_view name) {
  if (name.size() < 1 + 1 + 1 + 1 + 1 + kRandomDigits + kTemporarySuffix.size() ||
      name.front() != '.' || !name.ends_with(kTemporarySuffix))
    return false;
  name.remove_suffix(kTemporarySuffix.size());
  const std::string_view random = name.substr(name.size() - kRandomDigits);
  if (!std::all_of(random.begin(), random.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
    return false;
  name.remove_suffix(kRandomDigits);
  if (name.back() != '-') return false;
  name.remove_suffix(1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < 2 || dot + 1 == name.size()) return false;
  const std::string_view pid = name.substr(dot + 1);
  return pid.size() <= 10 && pid.front() != '0' &&
         std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The writer of a temporary file holds this byte of it locked (an open file
// description write lock) for as long as the file has its temporary name, so
// that whether the writer still lives is decided by the file itself, on
// whatever machine or in whatever pid namespace the writer runs. The byte
// lies below the share marks, which start at 4 GiB.
constexpr off_t kLiveByte = (off_t{1} << 32) - 1;

enum class Liveness { kLocked, kHeldByAnother, kNoLocks };

// Takes the byte's lock through fd, never waiting.
Liveness LockLiveByte(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLiveByte;
  lock.l_len = 1;
  int result;
  do {
    result = fcntl(fd, F_OFD_SETLK, &lock);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return Liveness::kLocked;
  return errno == EAGAIN || errno == EACCES ? Liveness::kHeldByAnother : Liveness::kNoLocks;
}

// The name (in directory, or a path when directory is AT_FDCWD) still leads
// to the file open as fd.
bool NameLeadsTo(int directory, const char* name, int fd) {
  struct stat named, open_file;
  return fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &open_file) == 0 &&
         named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

// Gives the complete new contents a name of their own on the disk, ready to
// be renamed over the old file.
std::uint16_t NameNewContents(int fd, std::string& temporary, const std::string& target) {
  if (!SyncData(fd)) return MapErrno(errno, kIoDiskWriteError);
  if (!temporary.empty()) return kDosOk;
  // Held before the name exists, no sweep ever finds it free.
  LockLiveByte(fd);
  const std::string unnamed = "/proc/self/fd/" + std::to_string(fd);
  for (unsigned attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::string name = TemporaryName(target);
    if (linkat(AT_FDCWD, unnamed.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary = name;
      return kDosOk;
    }
    if (errno != EEXIST) break;
  }
  return MapErrno(errno, kIoDiskWriteError);
}

// The directories renamed into since their last sync. A program that
// replaces several files of one directory (both bulletins) has them all
// made lasting by one sync; each file is whole under its name already.
std::set<std::string>& UnsyncedDirectories() {
  static auto* const directories = new std::set<std::string>;
  return *directories;
}

}  // namespace

void RemoveLeftovers(const std::string& directory) {
  static auto* const swept = new std::set<std::string>;
  if (!swept->insert(directory).second) return;
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return;
  const int at = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    if (!IsTemporaryName(entry->d_name)) continue;
    const int fd =
        openat(at, entry->d_name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // Its lock taken, the writer is gone; the name is checked again under
    // the lock, since the writer may have renamed it over its bulletin (and
    // let go) between the open and the lock.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        LockLiveByte(fd) == Liveness::kLocked && NameLeadsTo(at, entry->d_name, fd))
      unlinkat(at, entry->d_name, 0);
    close(fd);
  }
  closedir(listing);
}

// Unnamed new contents leave nothing behind when the process is killed.
int CreateNewContents(const std::string& target, std::string& temporary) {
  static const bool can_link_unnamed = access("/proc/self/fd", X_OK) == 0;
  temporary.clear();
  int fd = -1;
  if (can_link_unnamed) {
    do {
      fd = open(DirectoryOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno == EACCES || errno == EPERM || errno == ENOSPC || errno == EDQUOT ||
        errno == EROFS || errno == ENOENT) {
      return fd;
    }
  }
  // Another name is tried on a clash, and where a sweep took the new file
  // before this run held its lock (the name then leads nowhere, or is the
  // sweep's to remove).
  for (unsigned attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    temporary = TemporaryName(target);
    fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) break;
    if (LockLiveByte(fd) != Liveness::kHeldByAnother &&
        NameLeadsTo(AT_FDCWD, temporary.c_str(), fd))
      return fd;
    close(fd);
    fd = -1;
    errno = EEXIST;
  }
  temporary.clear();
  return fd;
}

std::uint16_t ReplaceOldFile(int fd, std::string& temporary, const std::string& target,
                             int replaced_fd) {
  if (std::uint16_t error = NameNewContents(fd, temporary, target)) {
    NoteHostReason("replace", target, errno);
    return error;
  }
  if (rename(temporary.c_str(), target.c_str()) == 0) {
    UnsyncedDirectories().insert(DirectoryOf(target));
    return kDosOk;
  }
  const int host_error = errno;
  if ((host_error != EPERM && host_error != EACCES) || replaced_fd < 0) {
    NoteHostReason("replace", target, host_error);
    return MapErrno(host_error, kIoDiskWriteError);
  }
  // The text is taken back and its file given up before the old file is
  // written, so that the disk has room for it again.
  struct stat st;
  std::string text;
  if (fstat(fd, &st) == 0) text.resize(static_cast<std::size_t>(st.st_size));
  if (ReadAt(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    return MapErrno(errno, kIoDiskWriteError);
  unlink(temporary.c_str());
  temporary.clear();
  if (ftruncate(fd, 0) != 0) {
    // Its space comes back when it is closed.
  }
  return WriteInPlace(replaced_fd, target, 0, text, true);
}

// Makes the renames last through a power failure.
void SyncRenamedDirectories() {
  for (const std::string& directory : UnsyncedDirectories()) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    fsync(fd);
    close(fd);
  }
  UnsyncedDirectories().clear();
}
