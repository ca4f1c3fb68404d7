// MOSSGATE's entry: the emulated PC runs the bulletin program; `--help` and
// `--version` answer without it.
#include "app/program_driver.h"
#include "platform/runtime.h"

namespace {

// Passes the bulletin program and its fixed help and version texts to RunDosProgram, whose result
// becomes the exit status. MOSSGATE_VERSION has to be a string literal, because it is joined to
// its neighbours at compile time.
constexpr ProgramTexts kTexts = {
    "Usage: mossgate BASENAME [switches]\n"
    "Ranks the BBS's users by their calls and writes the bulletins BASENAME.ASC\n"
    "(plain text) and BASENAME.ANS (with the colour codes of .\\MOSSGATE.CFG) in the\n"
    "current directory.\n"
    "\n"
    "  -A   no ANSI colour for the caller     -C   no carrier checking\n"
    "  -D   no direct screen writes           -L   local mode\n"
    "  -Nd  node d (0 to 9): PCEDOOR.DAd and EXPRESS.CFd\n"
    "  -T   time left not rewritten at exit   -Q   quiet: no bells\n"
    "  -?   switch help\n"
    "\n"
    "Drives, serial ports and the screen come from the MOSSGATE_ settings of the\n"
    "environment; see mossgate(1).\n",
    "mossgate " MOSSGATE_VERSION "\n",
};

}  // namespace

// ProgramMain finishes through Halt: 0 after both bulletins, 1 when parameter 1 is empty.
int main(int argc, char** argv) {
  return RunDosProgram(argc, argv, ProgramMain, kTexts);
}
