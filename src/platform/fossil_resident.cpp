// PLACEHOLDER: replaced by the real implementation.
#include "platform/devices.h"

void InstallResidentFossil() {}
