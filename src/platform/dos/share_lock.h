// DOS share modes between processes, kept on the shared file itself: each
// open holds shared open file description locks on bytes past 4 GiB (beyond
// any offset a DOS program can reach), one byte per fact the open announces
// (it reads, it writes, it denies reading, it denies writing). The locks
// belong to the open and vanish with it, also when its process is killed,
// and only a process that can open the file can take any.
#pragma once

#include <cstdint>

// Checks the open behind fd (opened for reading, and on the file itself)
// against every other open of the file and takes this open's locks. Returns
// 0 or 5 on a conflict (the locks are then given up again). Never waits: two
// conflicting opens racing may both be refused, never both admitted. Where
// the file system refuses the locks the open goes unguarded, and one line on
// standard error says so once per run.
std::uint16_t TakeShareLocks(int fd, std::uint8_t access, std::uint8_t sharing);
