// DOS share modes between processes: each open of a file holds locks in a
// lock file of that file, and a new open is refused (DOS error 5) when its
// access or sharing conflicts with an open that another holder keeps.
#pragma once

#include <cstdint>

// Access of an open (bits 0-2 of the DOS open mode).
inline constexpr std::uint8_t kAccessRead = 0;
inline constexpr std::uint8_t kAccessWrite = 1;
inline constexpr std::uint8_t kAccessReadWrite = 2;

// Sharing of an open (bits 4-6 of the DOS open mode).
inline constexpr std::uint8_t kShareCompatibility = 0;
inline constexpr std::uint8_t kShareDenyAll = 1;
inline constexpr std::uint8_t kShareDenyWrite = 2;
inline constexpr std::uint8_t kShareDenyRead = 3;
inline constexpr std::uint8_t kShareDenyNone = 4;

// Where the lock files live (shared by every process on the host).
inline constexpr const char* kShareLockDirectory = "/tmp/mossgate-share-locks";

// Checks the open of the file behind file_fd against every other open and
// takes this open's locks. Returns 0 with lock_fd holding them (-1 when the
// lock directory cannot be used, so the open goes unguarded), or 5 on a
// conflict.
std::uint16_t AcquireShareLock(int file_fd, std::uint8_t access, std::uint8_t sharing,
                               int& lock_fd);
// Gives up an open's locks; file_fd is the open file (still open).
void ReleaseShareLock(int& lock_fd, int file_fd);
