// PLACEHOLDER: each function moves to the file of its device when it is built.
#include "platform/devices.h"

void InstallBios() {}
void OpenSerialAttachments() {}
void InstallSerialHardware() {}
void InstallResidentFossil() {}
