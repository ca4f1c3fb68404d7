// Finding the Linux virtual console once per process: standard output
// first, then the controlling terminal.
#include "platform/pc/linux_console.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

bool IsVirtualConsole(int fd) {
  char keyboard_type = 0;
  return ioctl(fd, KDGKBTYPE, &keyboard_type) == 0;
}

int FindConsole() {
  if (IsVirtualConsole(STDOUT_FILENO)) return STDOUT_FILENO;
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (IsVirtualConsole(fd)) return fd;
  close(fd);
  return -1;
}

}  // namespace

int LinuxConsoleFd() {
  static const int fd = FindConsole();
  return fd;
}
