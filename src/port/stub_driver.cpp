// PLACEHOLDER: replaced by the real implementation.
#include "port/stub_driver.h"

void InstallStubDriver() {}
bool MachineIsPs2Class() { return false; }
