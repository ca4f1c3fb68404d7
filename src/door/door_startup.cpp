// The door kit's start-up: takes over the exit chain, reads the switches,
// finds the BBS home directory, loads the node's records and, with a caller
// on line, brings up the caller's serial port through the port layer.
#include "door/door_startup.h"

#include <string>

#include "console/text_format.h"
#include "door/exit_procedure.h"
#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/halt.h"
#include "platform/screen/screen.h"
#include "port/fossil_driver.h"
#include "port/port_interface.h"
#include "port/uart_driver.h"

namespace {

constexpr char kBoxChar = static_cast<char>(196);
constexpr char kBell = 7;
constexpr std::size_t kHomeDirMax = 79;
constexpr std::size_t kNodeSwitchMax = 3;
constexpr std::uint8_t kFossilComDriver = 3;
constexpr std::uint8_t kPortCount = 8;
constexpr std::uint8_t kNoCarrierExitCode = 99;
// A drop record naming a port outside COM1 to COM8 ends the run like a port
// at which no UART answers.
constexpr std::uint8_t kNoSuchPortExitCode = kPortNoUart % 256;
// A FOSSIL port keeps its output until the driver takes it, counts its own
// free space and reads the driver's empty-buffer count of 1 as 0.
constexpr std::uint16_t kFossilOptions = kOptionFossilTransmitWait | kOptionFossilCountFix;
// RTS is the receive flow line (dropped at 4000 waiting bytes, raised again
// below 500) and CTS must be high to transmit.
constexpr std::uint16_t kFlowStopLevel = 4000;
constexpr std::uint16_t kFlowResumeLevel = 500;
constexpr std::uint16_t kFlowLines = 10;
constexpr std::uint8_t kFifoTriggerLevel = 8;
// PC colours of the default BbsColour1 .. BbsColour6.
constexpr std::uint8_t kDefaultBbsColours[6] = {7, 9, 15, 1, 14, 11};

char UpperLetter(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Both passes walk the parameters from FirstSwitchParameter on; a parameter
// that is not a switch stops the run. Each pass acts on its own letters only.
void SwitchPass(bool first_pass) {
  for (int i = Kit.FirstSwitchParameter; i <= ParamCount(); ++i) {
    const CountedString parameter = ParamStr(i);
    if (parameter.size() < 2 || (parameter[0] != '-' && parameter[0] != '/'))
      CommandLineError({}, 1);
    const char letter = UpperLetter(parameter[1]);
    if (first_pass) {
      switch (letter) {
        case '?':
          ShowSwitchHelp();
        case 'D':
          Kit.DirectScreenWrites = false;
          break;
        case 'N':
          ParseNodeSwitch(parameter);
          break;
        case 'Q':
          Kit.QuietMode = true;
          break;
        default:
          break;
      }
    } else {
      switch (letter) {
        case 'A':
          Kit.AnsiEnabled = false;
          break;
        case 'C':
          Kit.CarrierCheck = false;
          break;
        case 'L':
          Kit.LocalMode = true;
          break;
        case 'T':
          Kit.UpdateTimeLeft = false;
          break;
        default:
          break;
      }
    }
  }
}

void FindHomeDir() {
  CountedString home = GetEnv("PCEXPRESS");
  if (!home.empty() && home.back() != '\\') home += '\\';
  CutTo(home, kHomeDirMax);
  Kit.HomeDir = home;
}

void FillDefaultColours() {
  for (int n = 1; n <= 6; ++n)
    NodeConfigCopy.SetBbsColour(n, AnsiForeground(kDefaultBbsColours[n - 1]) + "m");
}

}  // namespace

void DoorStartup() {
  SavedExitProc = ExitProc;
  ExitProc = KitExitProcedure;
  Kit.SavedTextAttr = ScreenTextAttr();
  Kit.SavedVideoMode = ScreenVideoMode();
  SwitchPass(true);
  FindHomeDir();
  LoadDoorRecord();
  LoadNodeConfig();
  SwitchPass(false);
  if (!Kit.DoorRecordLoaded || !Kit.NodeConfigLoaded) {
    Kit.LocalMode = true;
    Kit.CarrierCheck = false;
  }
  if (Kit.LocalMode) {
    Kit.CarrierCheck = false;
  } else {
    OpenCallerPort();
  }
  if (!Kit.NodeConfigLoaded) FillDefaultColours();
}

void ShowSwitchHelp() {
  ScreenWriteLine();
  ScreenWriteLine(" Valid command line switches for all doors written with VORLAN Version 2.66");
  ScreenWriteLine();
  ScreenWriteLine(" -A  Force no ANSI color switch");
  ScreenWriteLine(" -C  Force no carrier checking switch");
  ScreenWriteLine(" -D  Force no direct screen writes switch");
  ScreenWriteLine(" -L  Force local mode switch");
  ScreenWriteLine(" -N  Node number switch");
  ScreenWriteLine(" -T  Time limit override switch");
  ScreenWriteLine(" -Q  Local quiet mode switch");
  ScreenWriteLine(" -?  This help screen switch");
  ScreenWriteLine();
  const std::string rule(25, kBoxChar);
  ScreenWriteLine(" " + rule + "[ MOSSGATE top-ten bulletin ]" + rule);
  Halt(0);
}

void CommandLineError(std::string_view text, std::uint8_t code) {
  ScreenWriteLine();
  ScreenWriteLine("VORLAN 2.66: Abnormal termination.");
  ScreenWrite("ERROR #" + NumberToText(code, 0) + " ");
  if (!text.empty()) ScreenWriteLine(text);
  switch (code) {
    case 1:
      ScreenWriteLine("Unknown or incorrect argument on command line.");
      break;
    case 2:
      ScreenWriteLine("Invalid or missing value in -N:x. \"x\" should be 0..9");
      break;
    case 3:
      ScreenWriteLine("Invalid or missing value in -N:x. \"x\" should be 1..9");
      break;
    default:
      ScreenWriteLine();
      break;
  }
  ScreenWriteLine();
  ScreenWriteLine("Use /? or -? for help with command line switches...");
  ScreenWriteLine();
  Halt(code);
}

void ParseNodeSwitch(std::string_view parameter) {
  if (parameter.size() > kNodeSwitchMax) CommandLineError({}, 2);
  Kit.KitNodeNumber = 0;
  if (parameter.size() < 3) return;
  const std::int16_t digit = TextToNumber(CountedString(1, parameter[2]));
  if (digit >= 0 && digit <= 9) Kit.KitNodeNumber = static_cast<std::uint8_t>(digit);
}

void OpenCallerPort() {
  Kit.CallerPort = nullptr;
  if (DoorCopy.ComDriver() == kFossilComDriver) {
    InstallFossilDriver();
    Kit.UartDriverSelected = false;
  } else {
    InstallUartDriver();
    Kit.UartDriverSelected = true;
  }
  const std::uint8_t com_port = DoorCopy.ComPort();
  if (com_port < 1 || com_port > kPortCount) {
    ScreenWriteLine();
    ScreenWrite("The drop record names serial port " + NumberToText(com_port, 0) +
                "; only ports 1 to 8 exist.");
    StartupPortError(kNoSuchPortExitCode, "Failed to open port...");
  }
  const auto index = static_cast<std::uint8_t>(com_port - 1);

  const std::uint8_t irq = NodeConfigCopy.PortIrq();
  const std::uint16_t base = NodeConfigCopy.PortBase();
  if (irq != 0 && base != 0 && Kit.UartDriverSelected) {
    // Only IRQ 2 to 15 can be a serial port's; for any other value the base
    // address is taken and the port keeps the IRQ and vector it has.
    if (irq >= kFirstTableIrq && irq <= kLastTableIrq)
      PortOps.PortSetDefaults(index, base, irq, IrqVectorTable[irq - kFirstTableIrq]);
    else
      PortOps.PortSetDefaults(index, base, 0, 0);
  }
  if (Kit.UartDriverSelected) {
    // Identification is done for its writes to the FIFO control register.
    const std::uint16_t uart_base = UartBaseTable[index];
    UartIdentify(uart_base, false);
    if (!UartFifoEnabled(uart_base)) UartSetFifo(uart_base, true, kFifoTriggerLevel);
  }

  PortOps.PortOpen(Kit.CallerPort, index, ReceiveBufferSize, TransmitBufferSize);
  if (PortStatus != kPortOk) {
    StartupPortError(static_cast<std::uint8_t>(PortStatus % 256), "Failed to open port...");
  } else if (Kit.CarrierCheck && !PortCarrier(Kit.CallerPort)) {
    StartupPortError(kNoCarrierExitCode, "No carrier...");
  }
  if (!Kit.UartDriverSelected) PortSetOptions(Kit.CallerPort, kFossilOptions);
  PortSetDtr(Kit.CallerPort, true);
  PortSetRts(Kit.CallerPort, true);
  PortSetHardwareFlow(Kit.CallerPort, kFlowStopLevel, kFlowResumeLevel, kFlowLines);
  // Closing the port then leaves DTR and RTS up: the caller is not hung up
  // when the door ends and the BBS takes the line back.
  if (PortHasOptions(Kit.CallerPort, kOptionDropLinesAtClose))
    PortClearOptions(Kit.CallerPort, kOptionDropLinesAtClose);
}

void StartupPortError(std::uint8_t code, std::string_view text) {
  ScreenWrite("\r\n");
  ScreenWrite(text);
  ScreenWriteChar(kBell);
  ScreenWriteLine();
  ScreenWriteLine("Error code: " + NumberToText(code, 0));
  Halt(code);
}
