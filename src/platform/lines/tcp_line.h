// connect:HOST:PORT and listen:HOST:PORT: a TCP connection made at start, or
// one caller accepted at start, as a socket line.
#pragma once

#include <memory>
#include <string>

#include "platform/lines/host_line.h"

// A line that cannot be made is noted on standard error under the variable's
// name and answers a line without carrier; a wait a stop ended names the signal.
std::unique_ptr<HostLine> OpenTcpLine(const AttachmentSetting& setting, const std::string& name);
