// PLACEHOLDER: replaced by the real implementation.
#include "platform/runtime.h"

int RunDosProgram(int, char**, void (*program)()) { program(); return 0; }
