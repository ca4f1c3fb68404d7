// A line over a connected socket: one a connect: or listen: line made, or a
// socket inherited as fd:N. Read and written with MSG_DONTWAIT, so the
// descriptor's flags stay as they were (an inherited socket's open file
// description is the BBS's too); a write to a closed peer is a hang-up,
// never a signal.
#pragma once

#include "platform/lines/host_line.h"

class SocketLine final : public HostLine {
 public:
  SocketLine(int read_fd, int write_fd, bool owns_descriptors)
      : HostLine(read_fd, write_fd, owns_descriptors) {}
  ~SocketLine() override { Close(); }

 private:
  ssize_t ReadHost(const struct iovec* spans, int count) override;
  ssize_t WriteHost(const struct iovec* spans, int count) override;
};
