// fd:N and stdio: a line over descriptors the process was given by the BBS
// (a tty, pipe or FIFO; a socket becomes a socket line). A terminal is raw
// for the run and put back at the end. Carrier stays up until hang-up or end
// of input; a number not open at start is no caller, and no later descriptor
// of the program takes it.
#pragma once

#include <memory>
#include <string>

#include "platform/lines/host_line.h"

class DescriptorLine final : public HostLine {
 public:
  DescriptorLine(int read_fd, int write_fd);
};

// Each failure is noted on standard error under the variable's name and
// answers a line without carrier.
std::unique_ptr<HostLine> OpenDescriptorLine(const AttachmentSetting& setting,
                                             const std::string& name);
