// mossgate-view FILE: shows a bulletin file on the local screen through the
// ANSI console, with its pipe codes and @-colour codes expanded as the
// caller text path expands them for an ANSI caller.
#include <cstdint>

#include "caller_text/at_colours.h"
#include "caller_text/pipe_codes.h"
#include "console/ansi_console.h"
#include "console/text_format.h"
#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/halt.h"
#include "platform/pc/bios_interface.h"
#include "platform/pc/machine.h"
#include "platform/runtime.h"
#include "platform/screen/screen.h"
#include "platform/settings/host_settings.h"

namespace {

constexpr std::uint8_t kCtrlZ = 26;  // DOS end of a text file
// The board colours a door shows when no node configuration is loaded.
constexpr std::uint8_t kDefaultBbsColours[4] = {7, 9, 15, 1};

const char* DosErrorText(std::uint16_t code) {
  switch (code) {
    case kDosFileNotFound:
      return "File not found";
    case kDosPathNotFound:
      return "Path not found";
    case kDosAccessDenied:
      return "File access denied";
    default:
      return "File cannot be read";
  }
}

// One line (without its end) expanded as the caller path does, then shown.
void ShowLine(CountedString& line) {
  ExpandPipeCodes(line);
  ExpandAtColours(line);
  ConsoleWrite(line);
  line.clear();
}

void ViewProgram() {
  if (ParamCount() != 1 || ParamStr(1).empty() || ParamStr(1)[0] == '-') {
    ScreenWriteLine("Usage: mossgate-view FILE");
    ScreenWriteLine("Shows a bulletin file with its colour codes on the local screen.");
    Halt(1);
  }
  const CountedString name = ParamStr(1);
  RecordFile file;
  FileMode = DosOpenMode(kAccessRead, kShareDenyNone);  // viewing never blocks the writer
  if (const std::uint16_t error = OpenRecordFile(file, name, 1); error != kDosOk) {
    ScreenWriteLine("mossgate-view: " + name + ": " + DosErrorText(error));
    Halt(2);
  }

  Kit.AnsiEnabled = true;
  for (int n = 1; n <= 4; ++n) {
    NodeConfigCopy.SetBbsColour(n, AnsiForeground(kDefaultBbsColours[n - 1]) + "m");
  }
  ConsoleReset();
  ConsoleClearScreen();

  // Lines are expanded one at a time, each cut into pieces of a counted
  // string's room; the line ends themselves go to the console unchanged.
  CountedString line;
  for (;;) {
    bool at_end = true;
    if (RecordFileAtEnd(file, at_end) != kDosOk || at_end) break;
    std::uint8_t byte = 0;
    if (ReadRecord(file, &byte) != kDosOk || byte == kCtrlZ) break;
    if (byte == '\r' || byte == '\n') {
      ShowLine(line);
      ConsolePutChar(byte);
      continue;
    }
    line.push_back(static_cast<char>(byte));
    if (line.size() == kMaxCountedString) ShowLine(line);
  }
  ShowLine(line);
  CloseRecordFile(file);

  // On a terminal, the bulletin stays up until a key is pressed.
  const ScreenPresentation presentation = Settings().screen;
  if (presentation == ScreenPresentation::kTerminal || presentation == ScreenPresentation::kAuto) {
    Registers registers;
    registers.set_ah(kReadKeystroke);
    Intr(kIntKeyboard, registers);
  }
  Halt(0);
}

}  // namespace

int main(int argc, char** argv) {
  return RunDosProgram(argc, argv, ViewProgram);
}
