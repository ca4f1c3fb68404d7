// A written file replacing the old one whole: new contents beside it (unnamed,
// or under a temporary name no other user can foresee), renamed over it once
// complete and the directory synced; or, where no rename may replace it, the
// whole text written over the old file in place.
#pragma once

#include <cstdint>
#include <string>

// Removes what killed runs of this user left under their temporary names in
// a directory: a leftover goes only where this run can take the lock its
// writer holds on it while it lives, whatever machine or pid namespace the
// writer ran in (another user's files, a live writer's, and every file where
// the file system refuses locks stay); once per directory and run.
void RemoveLeftovers(const std::string& directory);

// A file for the new contents of target in its directory: unnamed where the
// host allows it (temporary ""), else under a temporary name created afresh,
// another tried on a clash, never a name planted there nor a link; its lock
// held, so that no other run's sweep removes it. -1 with errno set when the
// directory takes no new file.
int CreateNewContents(const std::string& target, std::string& temporary);

// Puts the complete new contents (fd, temporary as CreateNewContents left
// it) in target's place: renamed over it, the directory's sync left to
// SyncRenamedDirectories. Where the directory refuses that rename (sticky,
// the old file another user's) and replaced_fd is the old file opened for
// writing, the text is written over the old file instead. A failure names
// the host's reason on standard error; the old file then stays as it was.
std::uint16_t ReplaceOldFile(int fd, std::string& temporary, const std::string& target,
                             int replaced_fd);

// Syncs each directory renamed into since the last call, once: at the end
// of the run, so that files replaced one after another in one directory
// cost one sync. A kill before it leaves each of them old or new, whole.
void SyncRenamedDirectories();
