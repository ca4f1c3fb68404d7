// Lines over descriptors the process was given: fd:N (a connected socket or
// a tty inherited from the BBS) and stdio (standard input and output are the
// line). Carrier stays up until hang-up or end of input; a number not open at
// start is no caller, and no later descriptor takes it.
#include "platform/lines/descriptor_line.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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

}  // namespace

void ReserveAttachmentDescriptors(const ComAttachmentSettings& settings) {
  for (const std::optional<AttachmentSetting>& setting : settings) {
    if (!setting) continue;
    for (int fd : NumbersOf(*setting)) {
      if (!ClosedAtStart(fd) && HoldClosedDescriptor(fd, O_CLOEXEC)) closed_at_start.push_back(fd);
    }
  }
}

DescriptorLine::DescriptorLine(int read_fd, int write_fd) : HostLine(read_fd, write_fd, false) {
  MakeNonBlocking(read_fd);
  MakeNonBlocking(write_fd);
  // The caller's bytes pass unchanged: no echo, no line editing, no signals.
  if (isatty(read_fd)) saved_mode_.MakeRaw(read_fd, RawFlavour::kLine);
}

std::unique_ptr<HostLine> OpenDescriptorLine(const AttachmentSetting& setting,
                                             const std::string& name) {
  if (setting.type == AttachmentSetting::Type::kStdio) {
    if (!OpenNow(STDIN_FILENO)) return NoCaller(name, "standard input");
    if (!OpenNow(STDOUT_FILENO)) return NoCaller(name, "standard output");
    return std::make_unique<DescriptorLine>(STDIN_FILENO, STDOUT_FILENO);
  }
  if (!OpenNow(setting.fd)) return NoCaller(name, "descriptor " + std::to_string(setting.fd));
  if (IsSocket(setting.fd)) {
    return std::make_unique<SocketLine>(setting.fd, false);
  }
  return std::make_unique<DescriptorLine>(setting.fd, setting.fd);
}
