// Host reads and writes under the DOS file services: a host errno as the DOS
// error it stands for, whole reads and writes that take a pending stop where
// the host interrupts them, the write in place that is whole or not at all,
// and the directory part of a host path.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The DOS, I/O or critical error a host errno stands for; fallback for
// failures DOS has no closer code for.
std::uint16_t MapErrno(int error, std::uint16_t fallback);

// A stop the host asked for is taken at a file service as at every other
// platform call, while the interrupt flag allows and no StopsBarred lives.
void TakePendingStop();
// While one lives (a destructor closing a file), no file service halts.
struct StopsBarred {
  StopsBarred();
  ~StopsBarred();
  StopsBarred(const StopsBarred&) = delete;
  StopsBarred& operator=(const StopsBarred&) = delete;
};

// Reads up to count bytes at offset, as many as there are; -1 on failure.
ssize_t ReadAt(int fd, void* buffer, std::size_t count, std::uint64_t offset);
// Writes all bytes, at offset or (nullptr) at the file position; 0 or the
// error code (101 for a short write). written: how many went, also when the
// rest failed.
std::uint16_t WriteAll(int fd, const char* data, std::size_t count, const std::uint64_t* offset,
                       std::size_t* written = nullptr);

// Waits until the file's data is on the disk; false with errno set where the
// host could not put it there (a descriptor with no sync of its own is true).
bool SyncData(int fd);

// Writes bytes at offset over an open file, whole or not at all: on a regular
// file the new end is checked against the file-size limit and its space
// reserved before any old byte is touched, the bytes are synced, and a write
// or sync that still fails (a copy-on-write disk that is full, an I/O error)
// puts the old bytes and the old size back, read before the write. ends_file:
// the file ends after the bytes (a shorter text cuts the old one once the new
// bytes are on the disk). A device is written as it is. 0 or the error code;
// the host's reason goes to standard error, naming host_path, and so does an
// old content the host would not take back. No stop is taken meanwhile.
std::uint16_t WriteInPlace(int fd, const std::string& host_path, std::uint64_t offset,
                           std::string_view bytes, bool ends_file);

// The directory a host path names its file in ("." for a bare name).
std::string DirectoryOf(const std::string& path);
