// Lines over descriptors the process was given: fd:N (a connected socket or
// a tty inherited from the BBS) and stdio (standard input and output are the
// line). Carrier stays up until hang-up or end of input; a number not open at
// start is no caller, and no later descriptor takes it.
#include "platform/lines/descriptor_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/closed_descriptor.h"
#include "platform/lines/socket_line.h"

namespace {

// The numbers an attachment names that were not open at start.
std::vector<int> closed_at_start;

bool ClosedAtStart(int fd) {
  return std::find(closed_at_start.begin(), closed_at_start.end(), fd) != closed_at_start.end();
}

std::vector<int> NumbersOf(const AttachmentSetting& setting) {
  if (setting.type == AttachmentSetting::Type::kStdio) return {STDIN_FILENO, STDOUT_FILENO};
  if (setting.type == AttachmentSetting::Type::kFd) return {setting.fd};
  return {};
}

// Open, and not only held for a number that was closed at start.
bool OpenNow(int fd) {
  return !ClosedAtStart(fd) && fcntl(fd, F_GETFD) >= 0;
}

std::unique_ptr<HostLine> NoCaller(const std::string& name, const std::string& line) {
  std::fprintf(stderr, "%s: %s is not open: no caller\n", name.c_str(), line.c_str());
  return NoCallerLine();
}

bool IsSocket(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// A description of the program's own of what the BBS's fd names, opened
// again non-blocking with its access mode; -1 where that cannot or must not
// be done (see the header).
int OwnDescription(int fd) {
  struct stat info;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fstat(fd, &info) != 0) return -1;
  int pty_number;
  const bool reopens = S_ISFIFO(info.st_mode) || (S_ISCHR(info.st_mode) && isatty(fd) &&
                                                  ioctl(fd, TIOCGPTN, &pty_number) != 0);
  if (!reopens) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int own = open(path.c_str(), (flags & O_ACCMODE) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (own < 0) return -1;
  // The same file, not another one of that name.
  struct stat again;
  if (fstat(own, &again) != 0 || again.st_dev != info.st_dev || again.st_ino != info.st_ino ||
      again.st_rdev != info.st_rdev) {
    close(own);
    return -1;
  }
  return own;
}

bool IsRegularFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

void ReserveAttachmentDescriptors(const ComAttachmentSettings& settings) {
  for (const std::optional<AttachmentSetting>& setting : settings) {
    if (!setting) continue;
    for (int fd : NumbersOf(*setting)) {
      if (!ClosedAtStart(fd) && HoldClosedDescriptor(fd, O_CLOEXEC)) closed_at_start.push_back(fd);
    }
  }
}

DescriptorLine::Sides DescriptorLine::SidesFor(int read_fd, int write_fd) {
  Sides sides{read_fd, write_fd, {}, {}};
  for (int* side : {&sides.read_fd, &sides.write_fd}) {
    if (side == &sides.write_fd && write_fd == read_fd) {
      sides.write_fd = sides.read_fd;  // one description serves both ways
      break;
    }
    const int bbs = *side;
    if (IsRegularFile(bbs)) continue;
    const int own = OwnDescription(bbs);
    if (own >= 0) {
      sides.own.push_back(own);
      *side = own;
    } else {
      sides.shared.push_back(bbs);
    }
  }
  return sides;
}

DescriptorLine::DescriptorLine(int read_fd, int write_fd)
    : DescriptorLine(read_fd, SidesFor(read_fd, write_fd)) {}

DescriptorLine::DescriptorLine(int bbs_read_fd, Sides sides)
    : HostLine(sides.read_fd, sides.write_fd, false), own_(std::move(sides.own)) {
  for (int fd : sides.shared) MakeNonBlocking(fd);
  // The caller's bytes pass unchanged: no echo, no line editing, no signals.
  if (isatty(bbs_read_fd)) saved_mode_.MakeRaw(bbs_read_fd, RawFlavour::kLine);
}

DescriptorLine::~DescriptorLine() {
  Close();
  for (int fd : own_) close(fd);
}

std::unique_ptr<HostLine> OpenDescriptorLine(const AttachmentSetting& setting,
                                             const std::string& name) {
  if (setting.type == AttachmentSetting::Type::kStdio) {
    if (!OpenNow(STDIN_FILENO)) return NoCaller(name, "standard input");
    if (!OpenNow(STDOUT_FILENO)) return NoCaller(name, "standard output");
    if (IsSocket(STDIN_FILENO) && IsSocket(STDOUT_FILENO))
      return std::make_unique<SocketLine>(STDIN_FILENO, STDOUT_FILENO, false);
    return std::make_unique<DescriptorLine>(STDIN_FILENO, STDOUT_FILENO);
  }
  if (!OpenNow(setting.fd)) return NoCaller(name, "descriptor " + std::to_string(setting.fd));
  if (IsSocket(setting.fd)) {
    return std::make_unique<SocketLine>(setting.fd, setting.fd, false);
  }
  return std::make_unique<DescriptorLine>(setting.fd, setting.fd);
}
