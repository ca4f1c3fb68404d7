// Share-mode locks on the file itself. An open first announces its facts
// (shared locks on their bytes), then looks for another open's fact that
// conflicts with its own. Of two conflicting opens, the one that looks last
// sees the other's announcement, so at most one of them is admitted, and no
// open ever waits for another.
#include "platform/dos/share_lock.h"

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos_file.h"

namespace {

static_assert(sizeof(off_t) >= 8, "the lock bytes lie past 4 GiB");

// The facts' bytes, just past the 4 GiB a DOS file offset can reach.
constexpr off_t kLockBase = off_t{1} << 32;
constexpr off_t kHasReadByte = kLockBase + 0;
constexpr off_t kHasWriteByte = kLockBase + 1;
constexpr off_t kDeniesReadByte = kLockBase + 2;
constexpr off_t kDeniesWriteByte = kLockBase + 3;
constexpr off_t kFactBytes = 4;

struct flock Range(short type, off_t start, off_t length) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return lock;
}

int Control(int fd, int command, struct flock& lock) {
  int result;
  do {
    result = fcntl(fd, command, &lock);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Another open holds a lock on the byte (this open's own locks do not count).
bool HeldByOther(int fd, off_t byte) {
  struct flock lock = Range(F_WRLCK, byte, 1);
  return Control(fd, F_OFD_GETLK, lock) == 0 && lock.l_type != F_UNLCK;
}

void WarnUnguarded(int error) {
  static bool warned = false;
  if (warned) return;
  warned = true;
  std::fprintf(stderr,
               "mossgate: the file system refuses file locks (%s); files open without sharing "
               "checks between nodes\n",
               std::strerror(error));
}

}  // namespace

std::uint16_t TakeShareLocks(int fd, std::uint8_t access, std::uint8_t sharing) {
  const bool reads = access == kAccessRead || access == kAccessReadWrite;
  const bool writes = access == kAccessWrite || access == kAccessReadWrite;
  // Compatibility sharing is taken as deny none between processes.
  const bool denies_read = sharing == kShareDenyAll || sharing == kShareDenyRead;
  const bool denies_write = sharing == kShareDenyAll || sharing == kShareDenyWrite;

  const struct {
    bool holds;
    off_t byte;
  } facts[] = {{reads, kHasReadByte},
               {writes, kHasWriteByte},
               {denies_read, kDeniesReadByte},
               {denies_write, kDeniesWriteByte}};
  for (const auto& fact : facts) {
    if (!fact.holds) continue;
    struct flock lock = Range(F_RDLCK, fact.byte, 1);
    if (Control(fd, F_OFD_SETLK, lock) != 0) {
      const int error = errno;
      struct flock none = Range(F_UNLCK, kLockBase, kFactBytes);
      Control(fd, F_OFD_SETLK, none);
      // Opens take only shared locks; an exclusive one on a fact is another
      // writer of the file locking it, which DOS answers with error 5 too.
      if (error == EAGAIN || error == EACCES) return kDosAccessDenied;
      WarnUnguarded(error);
      return kDosOk;
    }
  }
  // As DOS SHARE: the new open's access must be allowed by every other
  // open's sharing, and its sharing must allow every other open's access.
  const bool conflict = (reads && HeldByOther(fd, kDeniesReadByte)) ||
                        (writes && HeldByOther(fd, kDeniesWriteByte)) ||
                        (denies_read && HeldByOther(fd, kHasReadByte)) ||
                        (denies_write && HeldByOther(fd, kHasWriteByte));
  if (!conflict) return kDosOk;
  struct flock none = Range(F_UNLCK, kLockBase, kFactBytes);
  Control(fd, F_OFD_SETLK, none);
  return kDosAccessDenied;
}
