// DOS file services over host files: record files opened with the DOS open
// mode (sharing enforced across processes by share_lock), and CR LF text
// files. Host failures come back as the DOS, I/O or critical error codes.
// Each service is a platform call: a stop the host asked for is taken on entry.
#include "platform/dos/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/bulletin_replace.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/host_io.h"
#include "platform/dos/lock_reach.h"
#include "platform/dos/share_lock.h"

std::uint8_t FileMode = kDefaultFileMode;

namespace {

std::uint16_t last_open_extended_error = kDosOk;

constexpr std::uint16_t kDosBadAccessCode = 12;
// Sequential record reads are served from blocks that start at the first
// size and double with each refill up to the second.
constexpr std::size_t kFirstReadAheadSize = 8 * 1024;
constexpr std::size_t kReadAheadSize = 128 * 1024;
// Text output is handed to the host in blocks of this size.
constexpr std::size_t kTextBlockSize = 16 * 1024;
// An open whose file another machine replaced under it (the lock call found
// it so) opens the name again, this many times at most.
constexpr unsigned kReopensOfAReplacedFile = 8;

std::string_view AccessNeeded(int flags) {
  switch (flags & O_ACCMODE) {
    case O_RDONLY:
      return "read";
    case O_WRONLY:
      return "write";
    default:
      return "read and write";
  }
}

// Empties a file being created; a device (NUL, a printer) is left as it is.
bool Truncate(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return !S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0;
}

// A FIFO or a socket would make an open or a read wait for a peer.
bool WaitsForAPeer(mode_t mode) {
  return S_ISFIFO(mode) || S_ISSOCK(mode);
}

// Opens a host file (the path names no link: the resolver followed them).
// The open itself never waits (a FIFO without a peer, a file under a lease):
// a directory, FIFO or socket is "access denied" as a directory is in DOS,
// and a file under another process's lease (EWOULDBLOCK, a file server's
// oplock or delegation) is a sharing conflict: kDosSharingViolation. A block
// device (a disk) is refused before any read or write, with a line naming
// it. A character device is then used as it blocks normally, and never
// becomes the process's controlling terminal.
// host_error: the open's errno where the host refused it, else 0.
std::uint16_t OpenHostFile(const std::string& host_path, int flags, int& fd, bool& regular,
                           int& host_error) {
  host_error = 0;
  fd = -1;
  const auto refuse_block_device = [&] {
    NoteRefusal("open", host_path, "a block device, never a DOS file");
    return std::uint16_t{kDosAccessDenied};
  };
  do {
    fd = open(host_path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  struct stat st;
  if (fd < 0) {
    const int error = errno;
    // A block device is refused whatever kept it from opening (no drive for
    // it); ENXIO: a FIFO without a reader, or a socket. A name that is not
    // there is neither.
    const bool known = error != ENOENT && stat(host_path.c_str(), &st) == 0;
    if (known && S_ISBLK(st.st_mode)) return refuse_block_device();
    if (error == EWOULDBLOCK) return kDosSharingViolation;
    if (known && WaitsForAPeer(st.st_mode)) return kDosAccessDenied;
    host_error = error;
    return MapErrno(error, kDosAccessDenied);
  }
  const auto given_up = [&](std::uint16_t error) {
    close(fd);
    fd = -1;
    return error;
  };
  if (fstat(fd, &st) != 0) {
    host_error = errno;
    return given_up(MapErrno(host_error, kCriticalHardwareFailure));
  }
  if (S_ISBLK(st.st_mode)) return given_up(refuse_block_device());
  if (S_ISDIR(st.st_mode) || WaitsForAPeer(st.st_mode)) return given_up(kDosAccessDenied);
  regular = S_ISREG(st.st_mode);
  if (!regular) {
    const int status_flags = fcntl(fd, F_GETFL);
    if (status_flags < 0 || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
      host_error = errno;
      return given_up(MapErrno(host_error, kCriticalDriveNotReady));
    }
  }
  return kDosOk;
}

// Opens a regular file for reading and writing where this process may do
// both, else as flags ask: sharing marks need a descriptor that may write, and
// a write in place one that may read the old bytes it keeps (the DOS access
// is still checked on every read and write).
std::uint16_t OpenHostFileBothWays(const std::string& host_path, int flags, int& fd, bool& regular,
                                   int& host_error) {
  struct stat st;
  if ((flags & O_ACCMODE) != O_RDWR && stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      OpenHostFile(host_path, (flags & ~O_ACCMODE) | O_RDWR, fd, regular, host_error) == kDosOk)
    return kDosOk;
  return OpenHostFile(host_path, flags, fd, regular, host_error);
}

// An open refused: the result and the extended error DOS gives for it.
std::uint16_t OpenRefused(std::uint16_t error) {
  last_open_extended_error = error;
  return error == kDosSharingViolation ? std::uint16_t{kDosAccessDenied} : error;
}

// Opens a file by open_file (which sets fd and regular, and gives its DOS
// error as open_error, fd then -1) and, where it is a regular file, takes
// the open's share locks. A lock call that finds the file replaced under the
// open (another machine renamed a new file over its name) has the name
// opened again; replaced at every reopen, the open is refused as by another
// node's sharing (5, fd -1), so that the callers' retries apply. Returns
// the share check's result; fd stays open on a conflict.
template <typename OpenFile>
std::uint16_t OpenUnderSharing(const OpenFile& open_file, const std::string& host_path,
                               std::uint8_t access, std::uint8_t sharing, int& fd, bool& regular,
                               std::uint16_t& open_error) {
  for (unsigned reopen = 0;; ++reopen) {
    open_error = open_file();
    if (open_error != kDosOk) return kDosOk;
    // Only a file has opens to share with; a device does not take part.
    if (!regular) return kDosOk;
    const std::uint16_t error = TakeShareLocks(fd, host_path, access, sharing);
    if (error == kDosOk) WarnWhereLocksStayLocal(fd, host_path);
    if (error != kDosFileNotFound) return error;
    close(fd);
    fd = -1;
    if (reopen == kReopensOfAReplacedFile) return kDosAccessDenied;
  }
}

// Opens the host file of a DOS path under the share rules of the open mode.
// A created file (O_CREAT) is emptied only once the share check allowed the
// open, so a denied create leaves another holder's data alone.
std::uint16_t OpenSharedHost(const std::string& host_path, int flags, std::uint8_t access,
                             std::uint8_t sharing, int& fd) {
  bool regular = false;
  int host_error = 0;
  const auto open_file = [&] {
    return OpenHostFileBothWays(host_path, flags, fd, regular, host_error);
  };
  std::uint16_t open_error = kDosOk;
  std::uint16_t error =
      OpenUnderSharing(open_file, host_path, access, sharing, fd, regular, open_error);
  if (open_error != kDosOk) {
    NoteHostReason("open", host_path, host_error, AccessNeeded(flags));
    return OpenRefused(open_error);
  }
  if (error != kDosOk) {
    last_open_extended_error = kDosSharingViolation;
  } else if ((flags & O_CREAT) && !Truncate(fd)) {
    error = last_open_extended_error = MapErrno(errno, kDosAccessDenied);
  }
  if (error != kDosOk && fd >= 0) {
    close(fd);
    fd = -1;
  }
  return error;
}

std::uint16_t OpenShared(std::string_view dos_path, int flags, std::uint8_t access,
                         std::uint8_t sharing, int& fd, std::string& host_path) {
  if (std::uint16_t error = ResolveDosPath(dos_path, host_path))
    return last_open_extended_error = error;
  return OpenSharedHost(host_path, flags, access, sharing, fd);
}

bool MayRead(std::uint8_t access) {
  return access == kAccessRead || access == kAccessReadWrite;
}
bool MayWrite(std::uint8_t access) {
  return access == kAccessWrite || access == kAccessReadWrite;
}

std::uint16_t OpenRecordHost(RecordFile& file, std::string_view dos_path, std::uint16_t record_size,
                             std::uint8_t access, std::uint8_t sharing, bool create) {
  if (file.is_open) CloseRecordFile(file);
  int flags = access == kAccessRead ? O_RDONLY : access == kAccessWrite ? O_WRONLY : O_RDWR;
  if (create) flags |= O_CREAT;
  int fd;
  if (std::uint16_t error = OpenShared(dos_path, flags, access, sharing, fd, file.host_path))
    return error;
  file.fd = fd;
  file.record_size = record_size;
  file.access = access;
  file.sharing = sharing;
  file.position = 0;
  file.ahead_size = 0;
  file.ahead_start = 0;
  file.is_open = true;
  return kDosOk;
}

// Others cannot change the file while this open denies them writing, so
// bytes read ahead stay true.
bool MayReadAhead(const RecordFile& file) {
  return file.sharing == kShareDenyAll || file.sharing == kShareDenyWrite;
}

void DropReadAhead(RecordFile& file) {
  file.ahead_size = 0;
  file.ahead_start = file.position;
}

}  // namespace

std::uint16_t LastOpenExtendedError() {
  return last_open_extended_error;
}

RecordFile::~RecordFile() {
  if (!is_open) return;
  const StopsBarred barred;
  CloseRecordFile(*this);
}

TextFile::~TextFile() {
  if (!is_open) return;
  // Output abandoned without its close (a run-time error on the way) never
  // takes the place of the old file.
  if (for_output && !replaces.empty() && write_error == kDosOk) write_error = kIoDiskWriteError;
  const StopsBarred barred;
  CloseTextFile(*this);
}

std::uint16_t OpenRecordFile(RecordFile& file, std::string_view dos_path,
                             std::uint16_t record_size) {
  TakePendingStop();
  const std::uint8_t access = OpenModeAccess(FileMode);
  const std::uint8_t sharing = OpenModeSharing(FileMode);
  if (access > kAccessReadWrite || sharing > kShareDenyNone)
    return last_open_extended_error = kDosBadAccessCode;
  return OpenRecordHost(file, dos_path, record_size, access, sharing, false);
}

std::uint16_t CreateRecordFile(RecordFile& file, std::string_view dos_path,
                               std::uint16_t record_size) {
  TakePendingStop();
  // DOS create: read/write access, compatibility sharing, whatever FileMode.
  return OpenRecordHost(file, dos_path, record_size, kAccessReadWrite, kShareCompatibility, true);
}

namespace {

// A failed read's error code; the host's reason named on standard error.
std::uint16_t ReadFailed(const std::string& host_path) {
  const int error = errno;
  NoteHostReason("read", host_path, error);
  return MapErrno(error, kIoReadPastEof);
}

// The next record's bytes, from the read-ahead where the open allows it or
// else straight from the file into the record buffer. got is how many of
// the record's bytes were there; the position moves past them.
std::uint16_t FetchRecord(RecordFile& file, const std::uint8_t*& bytes, std::size_t& got) {
  got = 0;
  if (!file.is_open) return kIoFileNotOpen;
  if (!MayRead(file.access)) return kDosAccessDenied;
  const std::size_t size = file.record_size;
  if (MayReadAhead(file)) {
    std::uint64_t ahead_end = file.ahead_start + file.ahead_size;
    if (file.position < file.ahead_start || file.position + size > ahead_end) {
      // Refill from the record on: one host read serves the records after it.
      // The block doubles with each refill up to its full size, so that a
      // small file never costs a large block; it is never zero-filled, the
      // read fills what is used. Its bytes count for nothing while the read
      // may wait, so that a stop taken there leaves no bytes that were never
      // read.
      const std::size_t block_size =
          std::max(std::clamp(2 * file.ahead_room, kFirstReadAheadSize, kReadAheadSize), size);
      if (block_size > file.ahead_room) {
        file.ahead.reset();  // given up before the larger block is made
        file.ahead = std::make_unique_for_overwrite<std::uint8_t[]>(block_size);
        file.ahead_room = block_size;
      }
      DropReadAhead(file);
      const ssize_t n = ReadAt(file.fd, file.ahead.get(), block_size, file.position);
      if (n < 0) return ReadFailed(file.host_path);
      file.ahead_size = static_cast<std::size_t>(n);
      ahead_end = file.ahead_start + file.ahead_size;
    }
    const std::uint64_t available = ahead_end > file.position ? ahead_end - file.position : 0;
    got = static_cast<std::size_t>(std::min<std::uint64_t>(available, size));
    bytes = file.ahead.get() + (file.position - file.ahead_start);
  } else {
    file.record_buffer.resize(size);
    ssize_t n = ReadAt(file.fd, file.record_buffer.data(), size, file.position);
    if (n < 0) return ReadFailed(file.host_path);
    got = static_cast<std::size_t>(n);
    bytes = reinterpret_cast<const std::uint8_t*>(file.record_buffer.data());
  }
  file.position += got;
  return got == size ? kDosOk : kIoReadPastEof;
}

}  // namespace

std::uint16_t ReadRecord(RecordFile& file, void* record) {
  TakePendingStop();
  const std::uint8_t* bytes = nullptr;
  std::size_t got = 0;
  const std::uint16_t error = FetchRecord(file, bytes, got);
  if (got > 0) std::memcpy(record, bytes, got);
  return error;
}

std::uint16_t ReadRecordInPlace(RecordFile& file, const std::uint8_t*& record) {
  TakePendingStop();
  std::size_t got = 0;
  const std::uint16_t error = FetchRecord(file, record, got);
  if (error != kDosOk) record = nullptr;
  return error;
}

std::uint16_t ReadBytesInPlace(RecordFile& file, const std::uint8_t*& bytes, std::size_t& got) {
  TakePendingStop();
  const std::uint16_t error = FetchRecord(file, bytes, got);
  return error == kIoReadPastEof ? static_cast<std::uint16_t>(kDosOk) : error;
}

std::uint16_t WriteRecord(RecordFile& file, const void* record) {
  TakePendingStop();
  if (!file.is_open) return kIoFileNotOpen;
  if (!MayWrite(file.access)) return kDosAccessDenied;
  DropReadAhead(file);
  const std::uint16_t error =
      WriteInPlace(file.fd, file.host_path, file.position,
                   {static_cast<const char*>(record), file.record_size}, false);
  if (error == kDosOk) file.position += file.record_size;
  DropReadAhead(file);
  return error;
}

std::uint16_t SeekRecord(RecordFile& file, std::uint32_t record_number) {
  TakePendingStop();
  if (!file.is_open) return kIoFileNotOpen;
  file.position = static_cast<std::uint64_t>(record_number) * file.record_size;
  DropReadAhead(file);
  return kDosOk;
}

std::uint16_t RecordFileAtEnd(RecordFile& file, bool& at_end) {
  TakePendingStop();
  if (!file.is_open) {
    at_end = true;
    return kIoFileNotOpen;
  }
  // Bytes already read ahead past the position answer without asking the host.
  if (file.position >= file.ahead_start && file.position < file.ahead_start + file.ahead_size) {
    at_end = false;
    return kDosOk;
  }
  struct stat st;
  if (fstat(file.fd, &st) != 0) return MapErrno(errno, kCriticalHardwareFailure);
  at_end = file.position >= static_cast<std::uint64_t>(st.st_size);
  return kDosOk;
}

std::uint16_t CloseRecordFile(RecordFile& file) {
  TakePendingStop();
  if (!file.is_open) return kIoFileNotOpen;
  std::uint16_t error = kDosOk;
  if (close(file.fd) != 0 && errno != EINTR) {
    NoteHostReason("close", file.host_path, errno);
    error = MapErrno(errno, kCriticalHardwareFailure);
  }
  file.fd = -1;
  file.is_open = false;
  file.ahead.reset();
  file.ahead_room = 0;
  file.ahead_size = 0;
  return error;
}

namespace {

std::uint16_t FlushText(TextFile& file) {
  std::uint16_t error = WriteAll(file.fd, file.buffer.data(), file.buffer.size(), nullptr);
  if (error != kDosOk) NoteHostReason("write", file.host_path, errno);
  file.buffer.clear();
  if (file.write_error == kDosOk) file.write_error = error;
  return error;
}

// Makes input available at read_pos; false at the end of the file.
bool FillText(TextFile& file, std::uint16_t& error) {
  if (file.read_pos < file.buffer.size()) return true;
  if (file.input_exhausted) return false;
  file.buffer.resize(kTextBlockSize);
  file.read_pos = file.buffer.size();  // nothing of it is input until the read returns
  ssize_t n;
  while ((n = read(file.fd, file.buffer.data(), file.buffer.size())) < 0 && errno == EINTR)
    TakePendingStop();
  if (n < 0) {
    error = ReadFailed(file.host_path);
    file.buffer.clear();
    file.read_pos = 0;
    return false;
  }
  file.buffer.resize(static_cast<std::size_t>(n));
  file.read_pos = 0;
  if (n == 0) file.input_exhausted = true;
  return n > 0;
}

void StartText(TextFile& file, int fd, bool for_output, const std::string& host_path) {
  file.fd = fd;
  file.host_path = host_path;
  file.is_open = true;
  file.for_output = for_output;
  file.in_place = false;
  file.buffer.clear();
  file.read_pos = 0;
  file.input_exhausted = false;
  file.write_error = kDosOk;
}

// Creates a text file for output. A regular file (or a new one) gets new
// contents that replace it at the close; a character device is written in
// place, a block device refused.
std::uint16_t CreateText(TextFile& file, std::string_view dos_path) {
  std::string target;
  if (std::uint16_t error = ResolveDosPath(dos_path, target)) return error;
  struct stat old;
  const bool exists = lstat(target.c_str(), &old) == 0;
  const auto in_place = [&] {
    // A DOS create opens read/write, whatever the text file is used for.
    int fd;
    if (std::uint16_t error =
            OpenSharedHost(target, O_WRONLY | O_CREAT, kAccessReadWrite, kShareCompatibility, fd))
      return error;
    StartText(file, fd, true, target);
    return std::uint16_t{kDosOk};
  };
  if (exists && !S_ISREG(old.st_mode)) return in_place();

  int replaced_fd = -1;
  if (exists) {
    // The old file is the one written as far as the DOS program knows: its
    // write permission and its sharing decide, as for a create in place.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      const int error = errno;
      NoteHostReason("open", target, error, "write");
      return MapErrno(error, kDosAccessDenied);
    }
    bool regular = false;
    int host_error = 0;
    std::uint16_t open_error = kDosOk;
    const std::uint16_t error = OpenUnderSharing(
        [&] { return OpenHostFileBothWays(target, O_WRONLY, replaced_fd, regular, host_error); },
        target, kAccessReadWrite, kShareCompatibility, replaced_fd, regular, open_error);
    if (open_error == kDosSharingViolation) return OpenRefused(open_error);
    if (error != kDosOk) {
      if (replaced_fd >= 0) close(replaced_fd);
      last_open_extended_error = kDosSharingViolation;
      return error;
    }
  }
  // The new text goes over the old file itself at the close, kept whole
  // until then, through the old file's own open (made without O_CREAT).
  const auto over_old_file = [&] {
    if (replaced_fd < 0) return std::uint16_t{kDosAccessDenied};
    StartText(file, replaced_fd, true, target);
    file.in_place = true;
    file.replaces = target;
    return std::uint16_t{kDosOk};
  };
  // Every name of a file with several shows the new text.
  if (exists && old.st_nlink > 1) return over_old_file();
  RemoveLeftovers(DirectoryOf(target));
  std::string temporary;
  const int fd = CreateNewContents(target, temporary);
  if (fd < 0) {
    const int error = errno;
    // A directory closed to new files (no permission, no free inode, a
    // quota) while the file itself may be written: the file is written in
    // place, as it would be on DOS; its reservation there decides.
    if (exists && (error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT))
      return over_old_file();
    if (replaced_fd >= 0) close(replaced_fd);
    NoteHostReason("create", target, error);
    return MapErrno(error, kDosAccessDenied);
  }
  if (exists) {
    // The replacement keeps the old file's owner (where this process may
    // give it) and permissions, so the BBS reads it as before.
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Not this process's to give: the file is then its user's.
    }
    fchmod(fd, old.st_mode & 07777);
  }
  StartText(file, fd, true, target);
  file.replaces = target;
  file.temporary = temporary;
  file.replaced_fd = replaced_fd;
  return kDosOk;
}

}  // namespace

std::uint16_t OpenTextForInput(TextFile& file, std::string_view dos_path) {
  TakePendingStop();
  if (file.is_open) CloseTextFile(file);
  int fd;
  std::string host_path;
  if (std::uint16_t error =
          OpenShared(dos_path, O_RDONLY, kAccessRead, kShareCompatibility, fd, host_path))
    return error;
  StartText(file, fd, false, host_path);
  return kDosOk;
}

std::uint16_t CreateTextForOutput(TextFile& file, std::string_view dos_path) {
  TakePendingStop();
  if (file.is_open) CloseTextFile(file);
  return CreateText(file, dos_path);
}

std::uint16_t OpenStandardOutputText(TextFile& file) {
  if (file.is_open) CloseTextFile(file);
  const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return kDosBadHandle;
  StartText(file, fd, true, "standard output");
  return kDosOk;
}

std::uint16_t ReadTextField(TextFile& file, std::size_t max_chars, CountedString& field) {
  TakePendingStop();
  field.clear();
  if (!file.is_open) return kIoFileNotOpen;
  if (file.for_output) return kIoNotOpenForInput;
  constexpr char kCr = 13;
  constexpr char kCtrlZ = 26;
  std::uint16_t error = kDosOk;
  while (field.size() < max_chars && FillText(file, error)) {
    char c = file.buffer[file.read_pos];
    if (c == kCr || c == kCtrlZ) break;
    field.push_back(c);
    ++file.read_pos;
  }
  return error;
}

std::uint16_t WriteText(TextFile& file, std::string_view text) {
  TakePendingStop();
  if (!file.is_open) return kIoFileNotOpen;
  if (!file.for_output) return kIoNotOpenForOutput;
  file.buffer.append(text);
  if (file.buffer.size() >= kTextBlockSize && !file.in_place) return FlushText(file);
  return kDosOk;
}

std::uint16_t WriteTextLine(TextFile& file, std::string_view text) {
  if (std::uint16_t error = WriteText(file, text)) return error;
  return WriteText(file, "\r\n");
}

std::uint16_t CloseTextFile(TextFile& file) {
  TakePendingStop();
  if (!file.is_open) return kIoFileNotOpen;
  std::uint16_t error = kDosOk;
  if (file.for_output) {
    error = file.write_error;
    if (error == kDosOk && file.in_place) {
      error = WriteInPlace(file.fd, file.replaces, 0, file.buffer, true);
    } else if (error == kDosOk) {
      error = FlushText(file);
      if (error == kDosOk && !file.replaces.empty())
        error = ReplaceOldFile(file.fd, file.temporary, file.replaces, file.replaced_fd);
    }
  }
  if (close(file.fd) != 0 && errno != EINTR && error == kDosOk) {
    NoteHostReason("close", file.host_path, errno);
    error = MapErrno(errno, kIoDiskWriteError);
  }
  if (error != kDosOk && !file.temporary.empty()) unlink(file.temporary.c_str());
  if (file.replaced_fd >= 0) close(file.replaced_fd);
  file.fd = -1;
  file.replaced_fd = -1;
  file.replaces.clear();
  file.temporary.clear();
  file.is_open = false;
  file.in_place = false;
  file.buffer.clear();
  file.buffer.shrink_to_fit();
  file.read_pos = 0;
  return error;
}

std::uint16_t GetFileAttributes(std::string_view dos_path, std::uint8_t& attributes) {
  TakePendingStop();
  std::string host_path;
  if (std::uint16_t error = ResolveDosPath(dos_path, host_path)) return error;
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0) return MapErrno(errno, kDosFileNotFound);
  attributes = 0;
  if (S_ISDIR(st.st_mode)) {
    attributes = kAttrDirectory;
  } else {
    attributes = kAttrArchive;
  }
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= kAttrReadOnly;
  return kDosOk;
}
