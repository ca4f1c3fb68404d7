// DOS share modes between processes, kept on the shared file itself: an open
// that may write the file marks what it does (reads, writes, denies reading,
// denies writing) with open file description write locks on bytes past 4 GiB
// (beyond any offset a DOS program can reach), each mark in a slot of its own.
// The locks belong to the open and vanish with it, also when its process is
// killed. A process that can only read the file can place no mark, so its
// locks hold nobody off.
#pragma once

#include <cstdint>
#include <string>

// Checks the open behind fd (on the file host_path itself) against every
// other open's marks and, where fd may write the file, places this open's.
// Returns 0, or 5 on a conflict (the marks are then given up again). Never
// waits: two conflicting opens racing may both be refused, never both
// admitted. A read lock where a mark would go (a reader's) leaves this open
// without that mark, and one line on standard error names the file once per
// run. Where the file system refuses the locks the open goes unguarded, and
// one line on standard error says so once per run. 2 where a lock call finds
// the file replaced under the open (ESTALE, or ENOENT: another machine
// renamed a new file over its name): the name is to be opened again.
std::uint16_t TakeShareLocks(int fd, const std::string& host_path, std::uint8_t access,
                             std::uint8_t sharing);
