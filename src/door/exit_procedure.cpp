// The door kit's exit procedure, first in the exit chain on every halt: it
// writes the BBS records back, reports a run-time error to the caller in the
// kit's words, closes the caller's port and gives the screen back as found.
#include "door/exit_procedure.h"

#include <string>

#include "caller_text/caller_output.h"
#include "caller_text/pipe_codes.h"
#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/halt.h"
#include "platform/screen/screen.h"
#include "port/port_interface.h"

void (*SavedExitProc)() = nullptr;

namespace {

constexpr char kBoxChar = static_cast<char>(196);
// Output still queued when the door ends gets this long to leave the port.
constexpr std::uint16_t kDrainTicks = 10;

struct ErrorText {
  std::uint8_t code;
  const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {2, "File not found"},
    {3, "Path not found"},
    {4, "Too many open files"},
    {5, "File access denied"},
    {6, "Bad file handle"},
    {12, "Bad file access code"},
    {15, "Bad drive number"},
    {16, "Can't remove current dir"},
    {17, "Can't rename across drives"},
    {100, "Disk read error, read past eof on Typed File"},
    {101, "Disk write error"},
    {102, "File not assigned"},
    {103, "File not open"},
    {104, "File not open for input"},
    {105, "File not open for output"},
    {106, "Bad numeric format"},
    {150, "Disk is write-protected"},
    {151, "Unknown diskette unit"},
    {152, "Drive not ready"},
    {153, "Unknown command"},
    {154, "CRC error in data"},
    {155, "Bad drive request structure length"},
    {156, "Disk seek error"},
    {157, "Unknown diskette type"},
    {158, "Sector not found"},
    {159, "Printer out of paper"},
    {160, "Device write fault"},
    {161, "Device read fault"},
    {162, "Hardware failure"},
    {200, "Division by zero"},
    {201, "Range check"},
    {202, "Stack overflow"},
    {203, "Heap overflow (Not enough memory to run)"},
    {204, "Bad pointer operation"},
    {205, "Floating point overflow"},
    {206, "Floating point underflow"},
    {207, "Bad floating point operation"},
};

const char* ErrorClass(std::uint8_t code) {
  if (code >= 1 && code <= 99) return "DOS ERROR";
  if (code >= 100 && code <= 149) return "I/O ERROR";
  if (code >= 150 && code <= 199) return "CRITICAL ERROR";
  if (code >= 200 && code <= 249) return "FATAL ERROR";
  return "UNKNOWN ERROR";
}

const char* ErrorMeaning(std::uint8_t code) {
  for (const ErrorText& entry : kErrorTexts)
    if (entry.code == code) return entry.text;
  return "Unkown.";
}

void RunTimeErrorReport() {
  const CountedString program = ParamStr(0);
  SetCallerColour(7, 0);
  CallerClearScreen();
  CallerNewLine();
  CallerWriteLn("  VORLAN has intercepted a run-time error!");
  CallerNewLine();
  CallerWriteLn("  Exception: Your computer has attempted to execute an invalid");
  CallerWriteLn("  instruction due to an error in one of your programs,");
  CallerWriteLn("  namely: " + program);
  CallerNewLine();
  CallerWriteLn("  This is NOT a VORLAN error, but VORLAN is reporting the error so");
  CallerWriteLn("  you will know what program caused the error and so you can take");
  CallerWriteLn("  appropriate steps to prevent this same error from occuring again.");
  CallerNewLine();
  CallerWriteLn("  Please write down the information below and contact the publisher");
  CallerWriteLn("  of " + program + " so they may correct the problem. ");
  CallerWriteLn("  It might also be a good idea to write down WHEN this error occures,");
  CallerWriteLn("  it may be valuable information for the programmer.");
  CallerNewLine();
  CallerWriteLn("  " + std::string(7, kBoxChar) + "[ ERROR INFORMATION ]" +
                std::string(37, kBoxChar));
  ErrorLine(static_cast<std::uint8_t>(ExitCode & 0xFF));
  CallerWriteLn("  " + std::string(65, kBoxChar));
  CallerNewLine();
}

// Lets queued output go out while the caller is still there, then closes the
// port; DTR and RTS stay as they are (the open cleared the option that drops
// them).
void CloseCallerPort() {
  if (PortCarrier(Kit.CallerPort) && !PortTransmitterEmpty(Kit.CallerPort))
    PortDrainOutput(Kit.CallerPort, kDrainTicks);
  PortFlushInput(Kit.CallerPort);
  PortOps.PortClose(Kit.CallerPort);
  Kit.CallerPort = nullptr;
  Kit.CarrierCheck = false;
}

}  // namespace

// Taking itself out of the chain first means that a halt inside this
// procedure (a failed write-back, a carrier lost during the report) goes on
// with the port layer's clean-up instead of coming back here.
void KitExitProcedure() {
  ExitProc = SavedExitProc;
  SaveDoorRecords();
  if (Kit.ReportRunTimeErrors && RunTimeErrorPending) {
    RunTimeErrorReport();
    ExitCode = 0;
    RunTimeErrorPending = false;
  }
  if (!Kit.LocalMode && Kit.CallerPort != nullptr) CloseCallerPort();
  FileMode = kDefaultFileMode;
  if (ScreenVideoMode() != Kit.SavedVideoMode) SetScreenVideoMode(Kit.SavedVideoMode);
  SetScreenTextAttr(Kit.SavedTextAttr);
}

void ErrorLine(std::uint8_t code) {
  CallerWriteLn(std::string("  ") + ErrorClass(code) + ": " + ErrorMeaning(code));
}
