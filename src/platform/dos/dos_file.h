// DOS file services over host files: record files opened with an 8-bit DOS
// open mode (sharing enforced across processes), and CR LF text files.
// Every operation returns a DOS or I/O error code, 0 on success.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/counted_string.h"

// DOS and I/O error codes the platform produces (their texts are the kit's).
enum DosError : std::uint16_t {
  kDosOk = 0,
  kDosFileNotFound = 2,
  kDosPathNotFound = 3,
  kDosTooManyOpenFiles = 4,
  kDosAccessDenied = 5,
  kDosBadHandle = 6,
  kDosSharingViolation = 32,  // extended error only: an open's result is 5
  kIoReadPastEof = 100,
  kIoDiskWriteError = 101,
  kIoFileNotAssigned = 102,
  kIoFileNotOpen = 103,
  kIoNotOpenForInput = 104,
  kIoNotOpenForOutput = 105,
  kIoBadNumericFormat = 106,
  kCriticalWriteProtected = 150,
  kCriticalDriveNotReady = 152,
  kCriticalHardwareFailure = 162,
};

// The DOS open mode: bits 0-2 the access, bits 4-6 the sharing, which is
// what other opens of the file are denied. Made and taken apart only here.
inline constexpr std::uint8_t kAccessRead = 0;
inline constexpr std::uint8_t kAccessWrite = 1;
inline constexpr std::uint8_t kAccessReadWrite = 2;
inline constexpr std::uint8_t kShareCompatibility = 0;
inline constexpr std::uint8_t kShareDenyAll = 1;
inline constexpr std::uint8_t kShareDenyWrite = 2;
inline constexpr std::uint8_t kShareDenyRead = 3;
inline constexpr std::uint8_t kShareDenyNone = 4;

constexpr std::uint8_t DosOpenMode(std::uint8_t access, std::uint8_t sharing) {
  return static_cast<std::uint8_t>(access | sharing << 4);
}
constexpr std::uint8_t OpenModeAccess(std::uint8_t mode) {
  return mode & 0x07;
}
constexpr std::uint8_t OpenModeSharing(std::uint8_t mode) {
  return (mode >> 4) & 0x07;
}

// The DOS open mode used by every OpenRecordFile that follows; read/write
// with compatibility sharing at program start.
extern std::uint8_t FileMode;

inline constexpr std::uint8_t kDefaultFileMode = DosOpenMode(kAccessReadWrite, kShareCompatibility);

// DOS file attribute bits as the attributes service reports them.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrVolumeLabel = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;

// A file of fixed-size records. Not copyable: it owns a host descriptor.
struct RecordFile {
  int fd = -1;            // also holds this open's share-mode locks
  std::string host_path;  // named in the lines on standard error
  std::uint16_t record_size = 0;
  bool is_open = false;
  std::uint8_t access = 0;     // access bits of the open mode
  std::uint8_t sharing = 0;    // sharing bits of the open mode
  std::uint64_t position = 0;  // byte position of the next record
  // Read-ahead of sequential records, only while others cannot write:
  // bytes [ahead_start, ahead_start + ahead_size) of the file, held in a
  // block of ahead_room bytes that is kept from one refill to the next.
  std::unique_ptr<std::uint8_t[]> ahead;
  std::size_t ahead_room = 0;
  std::size_t ahead_size = 0;
  std::uint64_t ahead_start = 0;
  std::string record_buffer;  // a record read past the read-ahead

  RecordFile() = default;
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();
};

// The DOS extended error of the last open that failed: 32 when another
// open's sharing refused it (the open itself gives 5), else its own code.
std::uint16_t LastOpenExtendedError();

// Opens an existing file with FileMode (Reset). Here and in every open below,
// a FIFO or a socket is refused with 5 instead of waiting for a peer, a block
// device with 5 and a line naming it, and links are followed as the path
// resolver allows.
std::uint16_t OpenRecordFile(RecordFile& file, std::string_view dos_path,
                             std::uint16_t record_size);
// Creates or truncates a file, read/write access (Rewrite).
std::uint16_t CreateRecordFile(RecordFile& file, std::string_view dos_path,
                               std::uint16_t record_size);
// Reads the next record. A short read stores the bytes that were there, leaves
// the rest of the buffer untouched and gives 100; not open gives 103.
std::uint16_t ReadRecord(RecordFile& file, void* record);
// Reads the next record without copying it: record points at its bytes,
// valid until the next operation on the file. A short read gives 100 and
// no record (nullptr); not open gives 103.
std::uint16_t ReadRecordInPlace(RecordFile& file, const std::uint8_t*& record);
// Reads up to one record's bytes in place, as DOS's read function does: got
// is how many there were, fewer at the end of the file and 0 past it, which
// is no error.
std::uint16_t ReadBytesInPlace(RecordFile& file, const std::uint8_t*& bytes, std::size_t& got);
// Writes the next record over what the file holds there, whole or not at
// all: a full disk, a file-size limit or a failed write leaves the file's old
// bytes and size.
std::uint16_t WriteRecord(RecordFile& file, const void* record);
// Moves to record number n (from 0).
std::uint16_t SeekRecord(RecordFile& file, std::uint32_t record_number);
// End of file by byte position: at_end when the position is at or past the
// file's size. Not open gives 103.
std::uint16_t RecordFileAtEnd(RecordFile& file, bool& at_end);
std::uint16_t CloseRecordFile(RecordFile& file);

// A text file: reading byte by byte, or writing lines ended by CR LF. A
// regular file written is replaced only when it is closed complete: the new
// contents go to a file of their own in the same directory, which takes the
// name at the close. Where the directory refuses that (no new file, no rename
// over another user's file) or the file has several names, the whole text
// goes over the old file at the close, its space reserved first. A failed
// write, or a file abandoned without its close, leaves the old file as it was.
struct TextFile {
  int fd = -1;            // reading: also holds this open's share-mode locks
  std::string host_path;  // the host file, as the lines naming a host failure show it
  bool is_open = false;
  bool for_output = false;
  std::string buffer;  // pending output, or input not yet taken
  std::size_t read_pos = 0;
  bool input_exhausted = false;
  // Output that replaces a file: the host file that takes the new contents'
  // name, the new contents' temporary name ("" while they have none yet),
  // and the replaced file, held open for its share-mode locks (-1: none).
  std::string replaces;
  std::string temporary;
  int replaced_fd = -1;
  // Output written over the replaced file itself at the close (fd is its
  // open), its whole text kept in buffer until then.
  bool in_place = false;
  std::uint16_t write_error = 0;  // the first failed write's error, kept for the close

  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();
};

// Opens an existing text file for reading (read access, compatibility sharing).
std::uint16_t OpenTextForInput(TextFile& file, std::string_view dos_path);
// Creates or replaces a text file for writing. A symbolic link's target is
// replaced (the link stays), where the protected-symlinks rule follows the
// link (else 5); a character device is written in place.
std::uint16_t CreateTextForOutput(TextFile& file, std::string_view dos_path);
// Standard output (DOS handle 1) as a text file for writing, written as it
// goes; 6 when the handle is not open.
std::uint16_t OpenStandardOutputText(TextFile& file);
// Reads a string field the way a counted-string read of a text file does: at
// most max_chars characters, stopping without taking it at CR (13) or Ctrl-Z
// (26), and at the end of the file. LF is an ordinary character.
std::uint16_t ReadTextField(TextFile& file, std::size_t max_chars, CountedString& field);
std::uint16_t WriteText(TextFile& file, std::string_view text);
// Writes text followed by CR LF.
std::uint16_t WriteTextLine(TextFile& file, std::string_view text);
// Flushes pending output and puts the new file in place of the old one; a
// write failure is reported here at the latest, and the old file then stays.
std::uint16_t CloseTextFile(TextFile& file);

// Attributes of a path (no wildcards). Missing entry gives 2 or 3.
std::uint16_t GetFileAttributes(std::string_view dos_path, std::uint8_t& attributes);
