// DOS path names resolved to host paths: drive mapping, case-insensitive
// component matching, ".." never above the drive root, links followed only
// as the protected-symlinks rule allows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Resolves a DOS path to the host path to open. For an existing entry the
// exact host name (any letter case) is used; for a new file the last
// component keeps the case in which it was written. Every symbolic link on
// the way (a directory's or the last name's) is replaced by what it points
// to, so the host path names no link. Returns 0 or a DOS error: 3 when the
// drive is absent or a directory on the way does not exist, 5 (with a line
// naming it on standard error) for a link the protected-symlinks rule would
// not follow, whatever the host's own setting: one in a sticky world-writable
// directory that belongs neither to the directory's owner nor to this user.
std::uint16_t ResolveDosPath(std::string_view dos_path, std::string& host_path);

// One line on standard error for a host failure whose DOS error hides the
// reason (permission denied, a read-only file system, no space, the file-size
// limit, an I/O error, a network file system's server gone or slow, a file
// replaced under an open), naming the host file as its own bytes; once per
// file and run, nothing for other errors. The run goes on as the DOS error
// makes it. need: the access that was asked for ("read and write"), or empty.
void NoteHostReason(std::string_view action, const std::string& host_path, int error,
                    std::string_view need = {});
// The same line for a file the platform refuses itself: reason in place of
// the host's.
void NoteRefusal(std::string_view action, const std::string& host_path, std::string_view reason);
