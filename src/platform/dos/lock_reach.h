// How far a shared file's locks reach: a FUSE file system that keeps them
// in this machine's kernel (sshfs, bindfs and the like) shares its files
// with other machines but not its locks, so the nodes there never see this
// run's sharing.
#pragma once

#include <string>

// One line on standard error, once per run, where the file open as fd (at
// host_path) lies on a file system known to hold locks on this machine only,
// naming the file and the file system.
void WarnWhereLocksStayLocal(int fd, const std::string& host_path);
