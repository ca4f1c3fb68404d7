// fd:N and stdio: a line over descriptors the process was given by the BBS
// (a tty, pipe or FIFO; a socket becomes a socket line). A terminal is raw
// for the run and put back at the end. Carrier stays up until hang-up or end
// of input; a number not open at start is no caller, and no later descriptor
// of the program takes it.
//
// The line never blocks and leaves the BBS's descriptors as they were: a
// pipe, FIFO or terminal is read and written through an open file
// description of the program's own, opened again from /proc/self/fd/N with
// O_NONBLOCK (the BBS's description is shared with the BBS, and its flags
// are the BBS's). Where that cannot be done, the BBS's description itself is
// switched to O_NONBLOCK for the run and put back at the end: a terminal of
// another user that this one may not open, a pipe or FIFO whose other side
// is gone, no /proc, a socket beside a standard descriptor that is none, and
// a pseudo-terminal's master side or a device that is no terminal, which
// opened again would be another line. A regular file is used as it is: it
// never blocks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/lines/host_line.h"

class DescriptorLine final : public HostLine {
 public:
  // The BBS's numbers: one twice for fd:N, standard input and output for stdio.
  DescriptorLine(int read_fd, int write_fd);
  ~DescriptorLine() override;

 private:
  struct Sides {
    int read_fd;
    int write_fd;
    std::vector<int> own;     // descriptions of the program's own, closed at the end
    std::vector<int> shared;  // the BBS's, non-blocking for the run
  };
  static Sides SidesFor(int read_fd, int write_fd);
  DescriptorLine(int bbs_read_fd, Sides sides);
  std::vector<int> own_;
};

// Each failure is noted on standard error under the variable's name and
// answers a line without carrier.
std::unique_ptr<HostLine> OpenDescriptorLine(const AttachmentSetting& setting,
                                             const std::string& name);
