// Share-mode marks on the file itself. An open first places its marks (write
// locks, each in a free slot of its kind), then looks for another open's mark
// that conflicts with its own. Of two conflicting opens, the one that looks
// last sees the other's mark, so at most one of them is admitted, and no open
// ever waits for another. Only write locks are marks: a read lock, which any
// reader of the file can take, is passed over.
#include "platform/dos/share_lock.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/dos/dos_file.h"
#include "platform/host/shown_text.h"

namespace {

static_assert(sizeof(off_t) >= 8, "the marks lie past 4 GiB");

// The kinds of mark, each a run of slots just past the 4 GiB a DOS file
// offset can reach; every open of the kind takes a slot of its own, so that
// the marks of several opens of one kind (as many nodes as a board runs,
// each with several opens) stand side by side. The runs are far larger than
// the opens ever held at once, so that an open that starts looking at a
// slot of its own seldom finds another's mark there.
enum Mark { kReads, kWrites, kDeniesRead, kDeniesWrite, kMarkKinds };
constexpr off_t kMarkBase = off_t{1} << 32;
constexpr off_t kSlotsPerMark = off_t{1} << 20;
constexpr off_t kMarkBytes = kMarkKinds * kSlotsPerMark;

off_t MarkStart(Mark mark) {
  return kMarkBase + mark * kSlotsPerMark;
}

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

void GiveUpMarks(int fd) {
  struct flock none = Range(F_UNLCK, kMarkBase, kMarkBytes);
  Control(fd, F_OFD_SETLK, none);
}

enum class Placed { kPlaced, kReaderInTheWay, kSlotsFull, kRefused };

// The slot where an open starts looking, a place of its own: a hash of the
// process and of a count of its looks, from a start drawn once per process,
// so that neither other processes (on this host or another) nor this one's
// other opens have their marks there but by chance.
off_t OwnSlot() {
  static std::uint64_t count = [] {
    std::uint64_t start = 0;
    if (getrandom(&start, sizeof start, GRND_NONBLOCK) != sizeof start) start = 0;
    return start;
  }();
  count += 0x9E3779B97F4A7C15u;
  std::uint64_t hash = count ^ (static_cast<std::uint64_t>(getpid()) << 32);
  hash = (hash ^ (hash >> 30)) * 0xBF58476D1CE4E5B9u;
  hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBu;
  hash ^= hash >> 31;
  return static_cast<off_t>(hash % static_cast<std::uint64_t>(kSlotsPerMark));
}

// Places the mark in the first free slot of [from, to), kSlotsFull where
// there is none. A slot is taken by another open's mark or by a reader's read
// lock; the first is passed over silently, the second noted in
// reader_in_the_way. The search passes over each lock in the way as a whole
// (a reader's may cover every slot). error: the host's errno when the file
// system refuses the lock.
Placed PlaceMarkBetween(int fd, off_t from, off_t to, bool& reader_in_the_way, int& error) {
  for (off_t slot = from; slot < to;) {
    struct flock lock = Range(F_WRLCK, slot, 1);
    if (Control(fd, F_OFD_SETLK, lock) == 0) return Placed::kPlaced;
    if (errno != EAGAIN && errno != EACCES) {
      error = errno;
      return Placed::kRefused;
    }
    struct flock holder = Range(F_WRLCK, slot, 1);
    ++slot;
    if (Control(fd, F_OFD_GETLK, holder) != 0 || holder.l_type == F_UNLCK) continue;
    if (holder.l_type == F_RDLCK) reader_in_the_way = true;
    slot = std::max(slot, holder.l_len == 0 ? to : holder.l_start + holder.l_len);
  }
  return Placed::kSlotsFull;
}

// Places the mark in a free slot of its kind: from the open's own slot on to
// the kind's last, then from its first. Where only readers' locks left no
// slot the mark stays off.
Placed PlaceMark(int fd, Mark mark, int& error) {
  bool reader_in_the_way = false;
  const off_t first = MarkStart(mark), end = first + kSlotsPerMark, own = first + OwnSlot();
  Placed placed = PlaceMarkBetween(fd, own, end, reader_in_the_way, error);
  if (placed == Placed::kSlotsFull)
    placed = PlaceMarkBetween(fd, first, own, reader_in_the_way, error);
  return placed == Placed::kSlotsFull && reader_in_the_way ? Placed::kReaderInTheWay : placed;
}

// Another open holds a mark of the kind. Probing with a read lock finds only
// write locks, never a reader's; this open's own marks do not count.
bool MarkedByOther(int fd, Mark mark, int& error) {
  struct flock lock = Range(F_RDLCK, MarkStart(mark), kSlotsPerMark);
  if (Control(fd, F_OFD_GETLK, lock) != 0) {
    error = errno;
    return false;
  }
  return lock.l_type != F_UNLCK;
}

// A lock call on an open whose file was replaced under it (another machine
// renamed a new file over its name): not a file system that refuses locks.
bool ReplacedUnderTheOpen(int error) {
  return error == ESTALE || error == ENOENT;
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

void WarnUnmarked(const std::string& host_path) {
  static auto* const noted = new std::set<std::string>;
  if (!noted->insert(host_path).second) return;
  std::fprintf(stderr,
               "mossgate: %s: another process's read locks keep this run's sharing marks off it; "
               "other nodes do not see its opens\n",
               ShownHostName(host_path).c_str());
}

}  // namespace

std::uint16_t TakeShareLocks(int fd, const std::string& host_path, std::uint8_t access,
                             std::uint8_t sharing) {
  const bool reads = access == kAccessRead || access == kAccessReadWrite;
  const bool writes = access == kAccessWrite || access == kAccessReadWrite;
  // Compatibility sharing is taken as deny none between processes.
  const bool denies_read = sharing == kShareDenyAll || sharing == kShareDenyRead;
  const bool denies_write = sharing == kShareDenyAll || sharing == kShareDenyWrite;

  int error = 0;
  const int fd_flags = fcntl(fd, F_GETFL);
  if (fd_flags >= 0 && (fd_flags & O_ACCMODE) != O_RDONLY) {
    const struct {
      bool holds;
      Mark mark;
    } marks[] = {{reads, kReads},
                 {writes, kWrites},
                 {denies_read, kDeniesRead},
                 {denies_write, kDeniesWrite}};
    for (const auto& mark : marks) {
      if (!mark.holds) continue;
      switch (PlaceMark(fd, mark.mark, error)) {
        case Placed::kPlaced:
          break;
        case Placed::kReaderInTheWay:
          WarnUnmarked(host_path);
          break;
        case Placed::kSlotsFull:
          GiveUpMarks(fd);
          return kDosAccessDenied;
        case Placed::kRefused:
          GiveUpMarks(fd);
          if (ReplacedUnderTheOpen(error)) return kDosFileNotFound;
          WarnUnguarded(error);
          return kDosOk;
      }
    }
  }
  // As DOS SHARE: the new open's access must be allowed by every other
  // open's sharing, and its sharing must allow every other open's access.
  const bool conflict = (reads && MarkedByOther(fd, kDeniesRead, error)) ||
                        (writes && MarkedByOther(fd, kDeniesWrite, error)) ||
                        (denies_read && MarkedByOther(fd, kReads, error)) ||
                        (denies_write && MarkedByOther(fd, kWrites, error));
  if (conflict || ReplacedUnderTheOpen(error)) {
    GiveUpMarks(fd);
    return conflict ? kDosAccessDenied : kDosFileNotFound;
  }
  if (error != 0) WarnUnguarded(error);
  return kDosOk;
}
