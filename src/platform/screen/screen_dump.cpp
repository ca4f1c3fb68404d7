// The screen dump: 25 rows of 80 glyphs, "--", 25 rows of 160 hex digits
// (each cell's attribute), then the cursor line; every line ends with LF.
#include "platform/screen/screen_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/cp437.h"
#include "platform/host/protected_links.h"
#include "platform/host/shown_text.h"
#include "platform/screen/screen.h"

namespace {

void AppendHex(std::string& out, std::uint8_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += kDigits[value >> 4];
  out += kDigits[value & 0x0F];
}

// What a dump is never written to: a FIFO or a socket would hold the end of
// the process for a peer, a block device is a disk. nullptr for a file or a
// character device.
const char* NoDumpFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO, not a file";
  if (S_ISSOCK(mode)) return "a socket, not a file";
  if (S_ISBLK(mode)) return "a block device, not a file";
  return nullptr;
}

}  // namespace

std::string ScreenDumpText(std::uint8_t keyboard_flags) {
  std::string out;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      AppendCp437Utf8(out, ScreenCellAt(column, row).ch);
    }
    out += '\n';
  }
  out += "--\n";
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      AppendHex(out, ScreenCellAt(column, row).attr);
    }
    out += '\n';
  }
  char line[64];
  std::snprintf(line, sizeof line, "cursor %d %d attr ", ScreenWhereX(), ScreenWhereY());
  out += line;
  AppendHex(out, ScreenTextAttr());
  std::snprintf(line, sizeof line, " mode %d kbd ", ScreenVideoMode());
  out += line;
  AppendHex(out, keyboard_flags);
  out += '\n';
  return out;
}

bool WriteScreenDump(const std::string& path, std::uint8_t keyboard_flags) {
  std::string text = ScreenDumpText(keyboard_flags);
  int error = 0;
  // A link on the way is followed only as the protected-symlinks rule allows,
  // so that a dump named in /tmp is never led elsewhere by another user.
  std::string target = path;
  std::string refused;
  if (const int refusal = FollowProtectedLinks(target, 0, refused); refusal == EACCES) {
    std::fprintf(stderr, "mossgate: cannot write the screen dump %s: the link %s is not followed\n",
                 ShownValue(path).c_str(), ShownHostName(refused).c_str());
    return false;
  }
  // Opened without waiting: a FIFO without a reader is refused at once, and a
  // device that cannot take the dump now never holds the end of the run.
  int fd =
      ::open(target.c_str(),
             O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
  struct stat st;
  const char* refusal = nullptr;
  if (fd < 0) {
    error = errno;
    if (stat(target.c_str(), &st) == 0) refusal = NoDumpFile(st.st_mode);
  } else if (fstat(fd, &st) != 0) {
    error = errno;
    ::close(fd);
  } else if ((refusal = NoDumpFile(st.st_mode)) != nullptr) {
    ::close(fd);
  } else {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  }
  // The run's exit status stays; the sysop gets one line.
  if (refusal != nullptr || error != 0) {
    std::fprintf(stderr, "mossgate: cannot write the screen dump %s: %s\n",
                 ShownValue(path).c_str(), refusal != nullptr ? refusal : std::strerror(error));
  }
  return refusal == nullptr && error == 0;
}
