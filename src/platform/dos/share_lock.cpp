// Share-mode locks with open file description locks, which belong to the
// open lock file and vanish with it, also when the process is killed. One
// lock file per (device, inode); one byte per fact an open announces.
#include "platform/dos/share_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/dos/dos_file.h"

namespace {

// Bytes of a lock file. Every open holds shared locks on the facts that
// are true of it; the check runs under an exclusive lock on the mutex byte.
constexpr off_t kMutexByte = 0;
constexpr off_t kHasReadByte = 1;
constexpr off_t kHasWriteByte = 2;
constexpr off_t kDeniesReadByte = 3;
constexpr off_t kDeniesWriteByte = 4;

int Lock(int fd, int command, short type, off_t byte) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  int result;
  do {
    result = fcntl(fd, command, &lock);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Another open holds a shared lock on the byte.
bool HeldByOther(int fd, off_t byte) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &lock) < 0) return false;
  return lock.l_type != F_UNLCK;
}

bool LockDirectoryReady() {
  if (mkdir(kShareLockDirectory, 0777) == 0) {
    // World-writable and sticky, like /tmp: every user's nodes share it.
    chmod(kShareLockDirectory, 01777);
  }
  struct stat st;
  return lstat(kShareLockDirectory, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string LockPath(const struct stat& file) {
  char name[64];
  std::snprintf(name, sizeof name, "/%llx-%llx", static_cast<unsigned long long>(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  return kShareLockDirectory + std::string(name);
}

int OpenLockFile(const std::string& path) {
  // The file may be removed by its last holder between the two opens.
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fchmod(fd, 0666);  // other users' nodes open it too
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  return -1;
}

// Opens the lock file and takes its mutex byte. The last holder removes the
// file under the mutex, so a file found unlinked once the mutex is ours is
// given up for the one now at that name.
int LockMutex(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = OpenLockFile(path);
    if (fd < 0) return -1;
    if (Lock(fd, F_OFD_SETLKW, F_WRLCK, kMutexByte) != 0) {
      close(fd);
      return -1;
    }
    struct stat held, named;
    if (fstat(fd, &held) == 0 && held.st_nlink > 0 && stat(path.c_str(), &named) == 0 &&
        named.st_ino == held.st_ino && named.st_dev == held.st_dev) {
      return fd;
    }
    close(fd);
  }
  return -1;
}

}  // namespace

std::uint16_t AcquireShareLock(int file_fd, std::uint8_t access, std::uint8_t sharing,
                               int& lock_fd) {
  lock_fd = -1;
  struct stat file;
  if (fstat(file_fd, &file) != 0 || !LockDirectoryReady()) return kDosOk;
  int fd = LockMutex(LockPath(file));
  if (fd < 0) return kDosOk;

  bool reads = access == kAccessRead || access == kAccessReadWrite;
  bool writes = access == kAccessWrite || access == kAccessReadWrite;
  // Compatibility sharing is taken as deny none between processes.
  bool denies_read = sharing == kShareDenyAll || sharing == kShareDenyRead;
  bool denies_write = sharing == kShareDenyAll || sharing == kShareDenyWrite;

  // As DOS SHARE: the new open's access must be allowed by every open's
  // sharing, and its sharing must allow every open's access.
  bool conflict = (reads && HeldByOther(fd, kDeniesReadByte)) ||
                  (writes && HeldByOther(fd, kDeniesWriteByte)) ||
                  (denies_read && HeldByOther(fd, kHasReadByte)) ||
                  (denies_write && HeldByOther(fd, kHasWriteByte));
  if (!conflict) {
    if (reads) Lock(fd, F_OFD_SETLK, F_RDLCK, kHasReadByte);
    if (writes) Lock(fd, F_OFD_SETLK, F_RDLCK, kHasWriteByte);
    if (denies_read) Lock(fd, F_OFD_SETLK, F_RDLCK, kDeniesReadByte);
    if (denies_write) Lock(fd, F_OFD_SETLK, F_RDLCK, kDeniesWriteByte);
  }
  Lock(fd, F_OFD_SETLK, F_UNLCK, kMutexByte);
  if (conflict) {
    close(fd);
    return kDosAccessDenied;
  }
  lock_fd = fd;
  return kDosOk;
}

void ReleaseShareLock(int& lock_fd, int file_fd) {
  if (lock_fd < 0) return;
  // The last holder (no other open holds any byte) removes the lock file,
  // so the directory does not fill up with one file per file ever opened.
  struct stat file;
  if (fstat(file_fd, &file) == 0) {
    struct flock all = {};
    all.l_type = F_WRLCK;
    all.l_whence = SEEK_SET;
    all.l_start = kMutexByte;
    all.l_len = kDeniesWriteByte + 1;
    if (fcntl(lock_fd, F_OFD_SETLK, &all) == 0) unlink(LockPath(file).c_str());
  }
  close(lock_fd);
  lock_fd = -1;
}
