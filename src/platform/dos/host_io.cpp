// Host reads and writes of the DOS file services: errno as DOS error codes,
// whole reads and writes that take a stop a waiting device was interrupted by,
// and the write in place that leaves either the old or the new bytes.
#include "platform/dos/host_io.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_path.h"
#include "platform/host/stop_request.h"
#include "platform/pc/machine.h"

namespace {

// Above zero while a destructor closes a file: it cannot be left by a halt.
int stops_barred = 0;

}  // namespace

std::uint16_t MapErrno(int error, std::uint16_t fallback) {
  switch (error) {
    case ENOENT:
      return kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
      return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return kDosAccessDenied;
    case EBADF:
      return kDosBadHandle;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kIoDiskWriteError;
    case EROFS:
      return kCriticalWriteProtected;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return kCriticalDriveNotReady;
    // A network file system's server gone, or a file replaced under an
    // open: the file cannot be read or written any more.
    case EIO:
    case ENOTCONN:
    case ESTALE:
    case ETIMEDOUT:
      return kCriticalHardwareFailure;
    default:
      return fallback;
  }
}

// Taken on entry, before the service changes anything, so that a long scan
// of reads ends promptly.
void TakePendingStop() {
  if (stops_barred == 0 && InterruptsEnabled()) TakeStopRequest();
}

StopsBarred::StopsBarred() {
  ++stops_barred;
}

StopsBarred::~StopsBarred() {
  --stops_barred;
}

// A read or write that waits (a device) and is interrupted by a stop takes it.
ssize_t ReadAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd, static_cast<char*>(buffer) + done, count - done,
                      static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) {
      TakePendingStop();
      continue;
    }
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

std::uint16_t WriteAll(int fd, const char* data, std::size_t count, const std::uint64_t* offset,
                       std::size_t* written) {
  std::size_t uncounted;
  std::size_t& done = written != nullptr ? *written : uncounted;
  done = 0;
  while (done < count) {
    ssize_t n = offset != nullptr
                    ? pwrite(fd, data + done, count - done, static_cast<off_t>(*offset + done))
                    : write(fd, data + done, count - done);
    if (n < 0 && errno == EINTR) {
      TakePendingStop();
      continue;
    }
    if (n < 0) return MapErrno(errno, kIoDiskWriteError);
    if (n == 0) return kIoDiskWriteError;
    done += static_cast<std::size_t>(n);
  }
  return kDosOk;
}

bool SyncData(int fd) {
  // A file system without a sync of its own (a device) has nothing to wait for.
  return fdatasync(fd) == 0 || errno == EINVAL;
}

namespace {

// Puts back what a failed write in place changed, the new bytes written from
// offset on: the size first, which gives back the space a new end took, then
// the old bytes written over; errno tells why the host refused.
bool PutBack(int fd, std::uint64_t offset, std::size_t written, const std::string& old_bytes,
             std::uint64_t old_size) {
  if (written == 0) return true;
  if (offset + written > old_size && ftruncate(fd, static_cast<off_t>(old_size)) != 0) return false;
  return WriteAll(fd, old_bytes.data(), std::min(written, old_bytes.size()), &offset) == kDosOk &&
         SyncData(fd);
}

}  // namespace

std::uint16_t WriteInPlace(int fd, const std::string& host_path, std::uint64_t offset,
                           std::string_view bytes, bool ends_file) {
  // The file is whole again before a stop can end the run.
  const StopsBarred barred;
  struct stat st;
  if (fstat(fd, &st) != 0) return MapErrno(errno, kCriticalHardwareFailure);
  if (!S_ISREG(st.st_mode)) return WriteAll(fd, bytes.data(), bytes.size(), &offset);
  const auto failed = [&](int error, std::uint16_t fallback) {
    NoteHostReason("write", host_path, error);
    errno = error;
    return MapErrno(error, fallback);
  };
  const std::uint64_t old_size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t new_end = offset + bytes.size();
  // A reservation over blocks the file holds already never meets the limit,
  // and a write meets it only once the bytes below it are written.
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      new_end > limit.rlim_cur)
    return failed(EFBIG, kIoDiskWriteError);

  std::string old_bytes(std::min(new_end, std::max(old_size, offset)) - offset, '\0');
  const ssize_t kept = ReadAt(fd, old_bytes.data(), old_bytes.size(), offset);
  if (kept < 0 && errno == EBADF) {
    // The host lets this process write the file but not read it: what it
    // holds could not be put back.
    NoteRefusal("write", host_path, "the old contents cannot be read to be kept");
    return kDosAccessDenied;
  }
  if (kept < 0) return failed(errno, kCriticalHardwareFailure);
  old_bytes.resize(static_cast<std::size_t>(kept));

  // With the space reserved the writes cannot run out of it later; where the
  // host could not reserve it, a deferred failure (a network file system's
  // full disk) shows only at a sync, while the old bytes are still at hand.
  bool space_reserved = true;
  if (!bytes.empty()) {
    int reserved;
    do {
      reserved = fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                           static_cast<off_t>(bytes.size()));
    } while (reserved != 0 && errno == EINTR);
    // A file system that cannot reserve space is written all the same.
    space_reserved = reserved == 0;
    if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
      const int error = errno;
      // Blocks reserved past the end before the disk ran out are given back.
      if ((error == ENOSPC || error == EDQUOT) &&
          ftruncate(fd, static_cast<off_t>(old_size)) != 0) {
        // They stay reserved; the file's bytes and size are as they were.
      }
      return failed(error, kIoDiskWriteError);
    }
  }

  // What a failure leaves: the old bytes and size where the host takes them
  // back, else a line that says the file is cut.
  std::size_t written = 0;
  const auto put_back = [&](int reason, std::uint16_t code) {
    if (!PutBack(fd, offset, written, old_bytes, old_size)) {
      NoteRefusal("write", host_path,
                  std::string(std::strerror(reason)) +
                      "; the old contents could not be put back: " + std::strerror(errno));
    }
    return failed(reason, code);
  };
  const std::uint16_t error = WriteAll(fd, bytes.data(), bytes.size(), &offset, &written);
  if (error != kDosOk) return put_back(errno, error);
  if (!space_reserved && !SyncData(fd)) return put_back(errno, kIoDiskWriteError);
  // The old text past the new end goes only once the new bytes are written;
  // from then on the file is the new one whole.
  if (ends_file && new_end < old_size) {
    if (ftruncate(fd, static_cast<off_t>(new_end)) != 0) return put_back(errno, kIoDiskWriteError);
    if (!space_reserved && !SyncData(fd)) return failed(errno, kIoDiskWriteError);
  }
  return kDosOk;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
