// Host reads and writes of the DOS file services: errno as DOS error codes,
// whole reads and writes that take a stop a waiting device was interrupted by.
#include "platform/dos/host_io.h"

#include <unistd.h>

#include <cerrno>

#include "platform/dos/dos_file.h"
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

std::uint16_t WriteAll(int fd, const char* data, std::size_t count, const std::uint64_t* offset) {
  std::size_t done = 0;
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

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
