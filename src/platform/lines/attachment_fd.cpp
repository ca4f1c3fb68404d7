// Attachments over descriptors the process was given: fd:N (a connected
// socket or a tty inherited from the BBS) and stdio (standard input and
// output are the line). Carrier stays up until hang-up or end of input.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/lines/attachment_stream.h"

namespace {

class TerminalStream : public StreamAttachment {
 public:
  TerminalStream(int read_fd, int write_fd)
      : StreamAttachment(Kind::kStream, read_fd, write_fd, false) {
    // The caller's bytes pass unchanged: no echo, no line editing, no signals.
    if (isatty(read_fd)) saved_mode_.MakeRaw(read_fd, RawFlavour::kLine);
  }
};

bool IsSocket(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

std::unique_ptr<StreamAttachment> OpenDescriptorAttachment(const AttachmentSetting& setting,
                                                           const std::string& name) {
  if (setting.type == AttachmentSetting::Type::kStdio) {
    return std::make_unique<TerminalStream>(STDIN_FILENO, STDOUT_FILENO);
  }
  struct stat info;
  if (fstat(setting.fd, &info) != 0) {
    std::fprintf(stderr, "%s: descriptor %d is not open: %s\n", name.c_str(), setting.fd,
                 std::strerror(errno));
    return std::make_unique<StreamAttachment>(StreamAttachment::Kind::kNoLine, -1, -1, false);
  }
  if (IsSocket(setting.fd)) {
    return std::make_unique<StreamAttachment>(StreamAttachment::Kind::kSocket, setting.fd,
                                              setting.fd, false);
  }
  return std::make_unique<TerminalStream>(setting.fd, setting.fd);
}
