// MOSSGATE's entry: the emulated PC runs the bulletin program.
#include "app/program_driver.h"
#include "platform/runtime.h"

int main(int argc, char** argv) {
  return RunDosProgram(argc, argv, ProgramMain);
}
