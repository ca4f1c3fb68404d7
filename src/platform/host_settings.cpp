// PLACEHOLDER: replaced by the real implementation.
#include "platform/host_settings.h"

bool ParseHostSettings(HostSettings&, std::string&) { return true; }
const HostSettings& Settings() { static HostSettings settings; return settings; }
