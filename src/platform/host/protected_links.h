// Symbolic links followed only as the kernel's protected-symlinks rule
// allows, whatever the host's own setting: another user's link planted in a
// sticky world-writable directory (as /tmp) never leads a file elsewhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The names of a host path, empty ones ("//") left out.
std::vector<std::string> PathNames(std::string_view path);

// Replaces every symbolic link on the way of path, in its directories and
// its last name, by what it points to, each link checked by the rule; ".."
// in a link's target is taken as the kernel takes it. The first `known`
// bytes of an absolute path name a directory known to have no link on the
// way. The walk stops at the first name that is not there (or cannot be
// looked at): the open then tells why. 0, or EACCES with refused naming the
// link the rule refuses, ELOOP past the host's limit of links, ENOENT for a
// link that cannot be read.
int FollowProtectedLinks(std::string& path, std::size_t known, std::string& refused);
