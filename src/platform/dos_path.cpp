// PLACEHOLDER: replaced by the real implementation.
#include "platform/dos_path.h"

std::uint16_t ResolveDosPath(std::string_view dos_path, std::string& host_path) { host_path = dos_path; return 0; }
