// DOS file services over host files: record files opened with the DOS open
// mode (sharing enforced across processes by share_lock), and CR LF text
// files. Host failures come back as the DOS, I/O or critical error codes.
#include "platform/dos/dos_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos/dos_path.h"
#include "platform/dos/share_lock.h"

std::uint8_t FileMode = kDefaultFileMode;

namespace {

constexpr std::uint16_t kDosBadAccessCode = 12;
// Sequential record reads are served from blocks of this size.
constexpr std::size_t kReadAheadSize = 128 * 1024;
// Text output is handed to the host in blocks of this size.
constexpr std::size_t kTextBlockSize = 16 * 1024;

// The DOS, I/O or critical error a host errno stands for; fallback for
// failures DOS has no closer code for.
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
    case EIO:
      return kCriticalHardwareFailure;
    default:
      return fallback;
  }
}

// Empties a file being created; a device (NUL, a printer) is left as it is.
bool Truncate(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  return !S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0;
}

// Opens the host file of a DOS path; a directory is "access denied" as in DOS.
std::uint16_t OpenHost(std::string_view dos_path, int flags, int& fd) {
  std::string host_path;
  if (std::uint16_t error = ResolveDosPath(dos_path, host_path)) return error;
  do {
    fd = open(host_path.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return MapErrno(errno, kDosAccessDenied);
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    fd = -1;
    return kDosAccessDenied;
  }
  return kDosOk;
}

// Reads up to count bytes at offset, as many as there are; -1 on failure.
ssize_t ReadAt(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd, static_cast<char*>(buffer) + done, count - done,
                      static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Writes all bytes; 0 or the error code (101 for a short write).
std::uint16_t WriteAll(int fd, const char* data, std::size_t count, const std::uint64_t* offset) {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = offset != nullptr
                    ? pwrite(fd, data + done, count - done, static_cast<off_t>(*offset + done))
                    : write(fd, data + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return MapErrno(errno, kIoDiskWriteError);
    if (n == 0) return kIoDiskWriteError;
    done += static_cast<std::size_t>(n);
  }
  return kDosOk;
}

// Opens the host file of a DOS path under the share rules of the open mode.
// A created file (O_CREAT) is emptied only once the share check allowed the
// open, so a denied create leaves another holder's data alone.
std::uint16_t OpenShared(std::string_view dos_path, int flags, std::uint8_t access,
                         std::uint8_t sharing, int& fd, int& lock_fd) {
  if (std::uint16_t error = OpenHost(dos_path, flags, fd)) return error;
  if (std::uint16_t error = AcquireShareLock(fd, access, sharing, lock_fd)) {
    close(fd);
    return error;
  }
  if ((flags & O_CREAT) && !Truncate(fd)) {
    std::uint16_t error = MapErrno(errno, kDosAccessDenied);
    ReleaseShareLock(lock_fd, fd);
    close(fd);
    return error;
  }
  return kDosOk;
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
  int fd, lock_fd;
  if (std::uint16_t error = OpenShared(dos_path, flags, access, sharing, fd, lock_fd)) return error;
  file.fd = fd;
  file.lock_fd = lock_fd;
  file.record_size = record_size;
  file.access = access;
  file.sharing = sharing;
  file.position = 0;
  file.ahead.clear();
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
  file.ahead.clear();
  file.ahead_start = file.position;
}

}  // namespace

RecordFile::~RecordFile() {
  if (is_open) CloseRecordFile(*this);
}

TextFile::~TextFile() {
  if (is_open) CloseTextFile(*this);
}

std::uint16_t OpenRecordFile(RecordFile& file, std::string_view dos_path,
                             std::uint16_t record_size) {
  std::uint8_t access = FileMode & 0x07;
  std::uint8_t sharing = (FileMode >> 4) & 0x07;
  if (access > kAccessReadWrite || sharing > kShareDenyNone) return kDosBadAccessCode;
  return OpenRecordHost(file, dos_path, record_size, access, sharing, false);
}

std::uint16_t CreateRecordFile(RecordFile& file, std::string_view dos_path,
                               std::uint16_t record_size) {
  // DOS create: read/write access, compatibility sharing, whatever FileMode.
  return OpenRecordHost(file, dos_path, record_size, kAccessReadWrite, kShareCompatibility, true);
}

namespace {

// The next record's bytes, from the read-ahead where the open allows it or
// else straight from the file into the record buffer. got is how many of
// the record's bytes were there; the position moves past them.
std::uint16_t FetchRecord(RecordFile& file, const std::uint8_t*& bytes, std::size_t& got) {
  got = 0;
  if (!file.is_open) return kIoFileNotOpen;
  if (!MayRead(file.access)) return kDosAccessDenied;
  const std::size_t size = file.record_size;
  if (MayReadAhead(file)) {
    std::uint64_t ahead_end = file.ahead_start + file.ahead.size();
    if (file.position < file.ahead_start || file.position + size > ahead_end) {
      // Refill from the record on: one host read serves the records after it.
      file.ahead.resize(std::max(kReadAheadSize, size));
      ssize_t n = ReadAt(file.fd, file.ahead.data(), file.ahead.size(), file.position);
      if (n < 0) {
        std::uint16_t error = MapErrno(errno, kIoReadPastEof);
        DropReadAhead(file);
        return error;
      }
      file.ahead.resize(static_cast<std::size_t>(n));
      file.ahead_start = file.position;
      ahead_end = file.ahead_start + file.ahead.size();
    }
    const std::uint64_t available = ahead_end > file.position ? ahead_end - file.position : 0;
    got = static_cast<std::size_t>(std::min<std::uint64_t>(available, size));
    bytes = reinterpret_cast<const std::uint8_t*>(file.ahead.data()) +
            (file.position - file.ahead_start);
  } else {
    file.record_buffer.resize(size);
    ssize_t n = ReadAt(file.fd, file.record_buffer.data(), size, file.position);
    if (n < 0) return MapErrno(errno, kIoReadPastEof);
    got = static_cast<std::size_t>(n);
    bytes = reinterpret_cast<const std::uint8_t*>(file.record_buffer.data());
  }
  file.position += got;
  return got == size ? kDosOk : kIoReadPastEof;
}

}  // namespace

std::uint16_t ReadRecord(RecordFile& file, void* record) {
  const std::uint8_t* bytes = nullptr;
  std::size_t got = 0;
  const std::uint16_t error = FetchRecord(file, bytes, got);
  if (got > 0) std::memcpy(record, bytes, got);
  return error;
}

std::uint16_t ReadRecordInPlace(RecordFile& file, const std::uint8_t*& record) {
  std::size_t got = 0;
  const std::uint16_t error = FetchRecord(file, record, got);
  if (error != kDosOk) record = nullptr;
  return error;
}

std::uint16_t ReadBytesInPlace(RecordFile& file, const std::uint8_t*& bytes, std::size_t& got) {
  const std::uint16_t error = FetchRecord(file, bytes, got);
  return error == kIoReadPastEof ? static_cast<std::uint16_t>(kDosOk) : error;
}

std::uint16_t WriteRecord(RecordFile& file, const void* record) {
  if (!file.is_open) return kIoFileNotOpen;
  if (!MayWrite(file.access)) return kDosAccessDenied;
  DropReadAhead(file);
  std::uint16_t error =
      WriteAll(file.fd, static_cast<const char*>(record), file.record_size, &file.position);
  if (error == kDosOk) file.position += file.record_size;
  DropReadAhead(file);
  return error;
}

std::uint16_t SeekRecord(RecordFile& file, std::uint32_t record_number) {
  if (!file.is_open) return kIoFileNotOpen;
  file.position = static_cast<std::uint64_t>(record_number) * file.record_size;
  DropReadAhead(file);
  return kDosOk;
}

std::uint16_t RecordFileAtEnd(RecordFile& file, bool& at_end) {
  if (!file.is_open) {
    at_end = true;
    return kIoFileNotOpen;
  }
  // Bytes already read ahead past the position answer without asking the host.
  if (file.position >= file.ahead_start && file.position < file.ahead_start + file.ahead.size()) {
    at_end = false;
    return kDosOk;
  }
  struct stat st;
  if (fstat(file.fd, &st) != 0) return MapErrno(errno, kCriticalHardwareFailure);
  at_end = file.position >= static_cast<std::uint64_t>(st.st_size);
  return kDosOk;
}

std::uint16_t CloseRecordFile(RecordFile& file) {
  if (!file.is_open) return kIoFileNotOpen;
  std::uint16_t error = kDosOk;
  ReleaseShareLock(file.lock_fd, file.fd);
  if (close(file.fd) != 0 && errno != EINTR) error = MapErrno(errno, kCriticalHardwareFailure);
  file.fd = -1;
  file.is_open = false;
  file.ahead.clear();
  file.ahead.shrink_to_fit();
  return error;
}

namespace {

std::uint16_t FlushText(TextFile& file) {
  std::uint16_t error = WriteAll(file.fd, file.buffer.data(), file.buffer.size(), nullptr);
  file.buffer.clear();
  return error;
}

// Makes input available at read_pos; false at the end of the file.
bool FillText(TextFile& file, std::uint16_t& error) {
  if (file.read_pos < file.buffer.size()) return true;
  if (file.input_exhausted) return false;
  file.buffer.resize(kTextBlockSize);
  ssize_t n;
  do {
    n = read(file.fd, file.buffer.data(), file.buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    error = MapErrno(errno, kIoReadPastEof);
    file.buffer.clear();
    file.read_pos = 0;
    return false;
  }
  file.buffer.resize(static_cast<std::size_t>(n));
  file.read_pos = 0;
  if (n == 0) file.input_exhausted = true;
  return n > 0;
}

std::uint16_t OpenText(TextFile& file, std::string_view dos_path, bool for_output) {
  if (file.is_open) CloseTextFile(file);
  int flags = for_output ? (O_WRONLY | O_CREAT) : O_RDONLY;
  // A DOS create opens read/write, whatever the text file is used for.
  std::uint8_t access = for_output ? kAccessReadWrite : kAccessRead;
  int fd, lock_fd;
  if (std::uint16_t error = OpenShared(dos_path, flags, access, kShareCompatibility, fd, lock_fd))
    return error;
  file.fd = fd;
  file.lock_fd = lock_fd;
  file.is_open = true;
  file.for_output = for_output;
  file.buffer.clear();
  file.read_pos = 0;
  file.input_exhausted = false;
  return kDosOk;
}

}  // namespace

std::uint16_t OpenTextForInput(TextFile& file, std::string_view dos_path) {
  return OpenText(file, dos_path, false);
}

std::uint16_t CreateTextForOutput(TextFile& file, std::string_view dos_path) {
  return OpenText(file, dos_path, true);
}

std::uint16_t ReadTextField(TextFile& file, std::size_t max_chars, CountedString& field) {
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
  if (!file.is_open) return kIoFileNotOpen;
  if (!file.for_output) return kIoNotOpenForOutput;
  file.buffer.append(text);
  if (file.buffer.size() >= kTextBlockSize) return FlushText(file);
  return kDosOk;
}

std::uint16_t WriteTextLine(TextFile& file, std::string_view text) {
  if (std::uint16_t error = WriteText(file, text)) return error;
  return WriteText(file, "\r\n");
}

std::uint16_t CloseTextFile(TextFile& file) {
  if (!file.is_open) return kIoFileNotOpen;
  std::uint16_t error = file.for_output ? FlushText(file) : std::uint16_t{kDosOk};
  ReleaseShareLock(file.lock_fd, file.fd);
  if (close(file.fd) != 0 && errno != EINTR && error == kDosOk) {
    error = MapErrno(errno, kIoDiskWriteError);
  }
  file.fd = -1;
  file.is_open = false;
  file.buffer.clear();
  file.buffer.shrink_to_fit();
  file.read_pos = 0;
  return error;
}

std::uint16_t GetFileAttributes(std::string_view dos_path, std::uint8_t& attributes) {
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
