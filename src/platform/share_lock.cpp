// Share-mode locks with open file description locks, which belong to the
// open lock file and vanish with it, also when the process is killed. One
// lock file per (device, inode); one byte per fact an open announces.
#include "platform/share_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/dos_file.h"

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

int OpenLockFile(const struct stat& file) {
  if (!LockDirectoryReady()) return -1;
  char path[256];
  std::snprintf(path, sizeof path, "%s/%llx-%llx", kShareLockDirectory,
                static_cast<unsigned long long>(file.st_dev),
                static_cast<unsigned long long>(file.st_ino));
  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    fchmod(fd, 0666);  // other users' nodes open it too
    return fd;
  }
  if (errno != EEXIST) return -1;
  return open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

std::uint16_t AcquireShareLock(int file_fd, std::uint8_t access, std::uint8_t sharing,
                               int& lock_fd) {
  lock_fd = -1;
  struct stat file;
  if (fstat(file_fd, &file) != 0) return kDosOk;
  int fd = OpenLockFile(file);
  if (fd < 0) return kDosOk;
  if (Lock(fd, F_OFD_SETLKW, F_WRLCK, kMutexByte) != 0) {
    close(fd);
    return kDosOk;
  }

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

void ReleaseShareLock(int& lock_fd) {
  if (lock_fd >= 0) close(lock_fd);
  lock_fd = -1;
}
