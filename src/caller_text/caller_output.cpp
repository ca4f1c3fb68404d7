// The one text path to the caller: in-line codes expanded, every byte to the
// serial port unless the run is local, and the same text on the local screen
// through the ANSI console so the sysop sees what the caller sees.
#include "caller_text/caller_output.h"

#include "caller_text/at_colours.h"
#include "caller_text/macros.h"
#include "caller_text/pipe_codes.h"
#include "console/ansi_console.h"
#include "door_data/kit_run_values.h"
#include "platform/dos/halt.h"
#include "platform/pc/bios_interface.h"
#include "platform/pc/machine.h"
#include "platform/screen/screen.h"
#include "port/port_interface.h"

namespace {

constexpr char kBell = 7;
constexpr std::uint8_t kNoCarrierExitCode = 99;

bool CarrierLost() {
  return Kit.CarrierCheck && Kit.CallerPort != nullptr && !PortCarrier(Kit.CallerPort);
}

[[noreturn]] void NoCarrierExit() {
  ScreenWriteLine("No carrier..., Exiting with error level 99.");
  Halt(kNoCarrierExitCode);
}

// CallerSendByte's wait once the transmitter had no room (out of line, so
// that the byte path stays small).
[[gnu::noinline]] void AwaitTransmitRoom() {
  do {
    if (CarrierLost()) NoCarrierExit();
    GiveUpTimeSlice();
  } while (!PortOps.PortTransmitReady(Kit.CallerPort));
}

// Expansion order is fixed: each kind sees the output of the kinds before it,
// so a macro value carrying "|" reaches the caller unchanged.
void ExpandCodes(CountedString& buffer) {
  if (Kit.PipeCodesEnabled && buffer.find('|') != CountedString::npos) ExpandPipeCodes(buffer);
  if (Kit.MacrosEnabled && buffer.find('@') != CountedString::npos) ExpandMacros(buffer);
  if (Kit.AtColoursEnabled && buffer.find('@') != CountedString::npos) ExpandAtColours(buffer);
  CutTo(buffer, kMaxCountedString);
}

void SendAndShow(CountedString& buffer) {
  if (!Kit.LocalMode && Kit.CallerPort != nullptr)
    for (const char ch : buffer) CallerSendByte(static_cast<std::uint8_t>(ch));
  if (Kit.QuietMode) {
    for (std::size_t i = buffer.size(); i-- > 0;)
      if (buffer[i] == kBell) buffer.erase(i, 1);
  }
  ConsoleWrite(buffer);
}

// The text is worked on in a buffer kept from call to call, so that a write
// allocates nothing once the buffer has grown to a counted string's room.
void WriteText(const CountedString& text, bool end_line) {
  if (CarrierLost()) NoCarrierExit();
  static CountedString buffer;
  buffer.assign(text, 0, kMaxCountedString);
  ExpandCodes(buffer);
  if (end_line) {
    buffer += "\r\n";
    CutTo(buffer, kMaxCountedString);
  }
  SendAndShow(buffer);
}

}  // namespace

void CallerWriteLn(const CountedString& line) {
  WriteText(line, true);
}

void CallerWrite(const CountedString& text) {
  WriteText(text, false);
}

void CallerNewLine() {
  CallerWrite("\r\n");
}

void CallerClearScreen() {
  if (!Kit.LocalMode && Kit.CallerPort != nullptr)
    for (const char ch : Kit.ClearScreenSequence) CallerSendByte(static_cast<std::uint8_t>(ch));
  ConsoleClearScreen();
}

// Waits for room in the transmitter, yielding to a multitasker meanwhile. A
// caller who hangs up while the output is held by flow control would leave
// the transmitter busy for good, so with carrier checking on the wait ends
// with the lost-carrier exit.
void CallerSendByte(std::uint8_t b) {
  if (Kit.CallerPort == nullptr) return;
  if (!PortOps.PortTransmitReady(Kit.CallerPort)) AwaitTransmitRoom();
  PortOps.PortPutChar(Kit.CallerPort, b);
}

// Gives up the time slice under DESQview or TopView (INT 15h) and under
// Windows, DPMI hosts or OS/2 (INT 2Fh); plain DOS ignores both calls.
void GiveUpTimeSlice() {
  Registers desqview;
  desqview.ax = kMultitaskerIdle;
  Intr(kIntSystemServices, desqview);
  Registers multiplex;
  multiplex.ax = kReleaseTimeSlice;
  Intr(kIntMultiplex, multiplex);
}
