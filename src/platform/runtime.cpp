// PLACEHOLDER: replaced by the real implementation.
#include "platform/runtime.h"

int RunDosProgram(int, char**, void (*program)()) { program(); return 0; }
void StartEmulatedPc(const HostSettings&) {}
int RunHalting(const std::function<void()>& body) { body(); return 0; }
