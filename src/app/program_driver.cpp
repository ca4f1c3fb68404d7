// PLACEHOLDER: replaced by the real implementation.
#include "app/program_driver.h"

#include "platform/halt.h"

void ProgramMain() { Halt(0); }
