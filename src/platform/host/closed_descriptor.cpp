// Keeping a descriptor number that was closed at start with /dev/null.
#include "platform/host/closed_descriptor.h"

#include <fcntl.h>
#include <unistd.h>

bool HoldClosedDescriptor(int fd, int flags) {
  if (fcntl(fd, F_GETFD) >= 0) return false;
  // The open takes the lowest free number: fd itself, or a lower one still
  // closed, which is free again once moved from.
  const int null_fd = open("/dev/null", O_RDWR | flags);
  if (null_fd >= 0 && null_fd != fd) {
    dup3(null_fd, fd, flags);
    close(null_fd);
  }
  return true;
}
