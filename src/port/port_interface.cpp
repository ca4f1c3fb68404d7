// The port layer frame: the operation table and status word, the registry of
// open ports, the common error routine, the tick timer for bounded waits, the
// kit-level wrappers and the end-of-program clean-up.
#include "port/port_interface.h"

#include <new>

#include "console/memory_blocks.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/halt.h"
#include "port/fossil_driver.h"
#include "port/stub_driver.h"
#include "port/uart_driver.h"

PortOperationTable PortOps{};
std::uint16_t PortStatus = 0;
PortRecord* PortRegistry[kPortRegistrySize + 1] = {};

namespace {

ExitProcedure previous_exit_proc = nullptr;
// A keep mask that clears none of the record's modem status bits.
constexpr std::uint8_t kKeepAllModemStatus = 0xFF;

// Runs after the kit's exit procedure: any port still open (a halt inside the
// kit's own close, or a port the kit never knew) is closed here so the UART
// interrupt vectors and lines are put back before the process ends.
void PortLayerExit() {
  ExitProc = previous_exit_proc;
  for (int i = 1; i <= kPortRegistrySize; ++i) {
    if (PortRegistry[i] == nullptr) continue;
    PortCloseProc close = PortRegistry[i]->CloseProc;
    if (close != nullptr) close(PortRegistry[i]);
    PortRegistry[i] = nullptr;
  }
}

}  // namespace

void NoErrorHook(void*, std::uint16_t&) {}
bool NeverAbort() {
  return false;
}

PortRecord* NewPortRecord(PortCloseProc close, std::uint16_t options, bool buffered_transmit) {
  void* block = nullptr;
  if (!AllocateBlock(block, sizeof(PortRecord))) return nullptr;
  PortRecord* port = new (block) PortRecord();
  port->SoftFlowMode = 0;
  port->RemoteXoff = false;
  port->LocalXoff = false;
  port->XonChar = kDefaultXon;
  port->XoffChar = kDefaultXoff;
  port->FlowLines = 0;
  port->ModemStatusWatched = 0;
  port->ReceiveHeld = false;
  port->TransmitHold = 0;
  port->ReceiveCount = 0;
  port->TransmitCount = 0;
  port->ReceiveOverflows = 0;
  port->Options = options;
  port->BreakSeen = false;
  port->TransmitterIdle = true;
  port->BufferedTransmit = buffered_transmit;
  port->TransmitInterruptOn = false;
  port->StripErrorClass = false;
  port->CloseProc = close;
  port->ErrorHook = NoErrorHook;
  port->ErrorHookData = nullptr;
  port->AbortCheck = NeverAbort;
  return port;
}

void DeletePortRecord(PortRecord* record) {
  record->~PortRecord();
  void* block = record;
  ReleaseBlock(block, sizeof(PortRecord));
}

void ReportPortError(PortRecord* port, std::uint16_t code) {
  PortStatus = code;
  if (port == nullptr) return;
  if (port->ErrorHook != nullptr && port->ErrorHook != NoErrorHook) {
    std::uint16_t hook_code = code;
    port->ErrorHook(port->ErrorHookData, hook_code);
  }
  if (port->StripErrorClass) PortStatus = PortStatus % kPortReportClass;
}

void StartPortLayer() {
  InstallStubDriver();
  for (PortRecord*& entry : PortRegistry) entry = nullptr;
  ResetUartDriverTables();
  // Chained once: a second start-up must not make the clean-up its own successor.
  if (ExitProc != PortLayerExit) {
    previous_exit_proc = ExitProc;
    ExitProc = PortLayerExit;
  }
  InstallFossilDriver();
  InstallUartDriver();
}

void TimerStart(PortTimer& timer, std::int32_t ticks) {
  if (ticks > kTicksPerDay) ticks = kTicksPerDay;
  timer.Start = BiosTickCount();
  timer.Deadline = timer.Start + ticks;
}

bool TimerExpired(const PortTimer& timer) {
  const std::int32_t now = BiosTickCount();
  if (now > timer.Deadline) return true;
  // The BIOS count restarts at 0 at midnight.
  if (now < timer.Start) return now + kTicksPerDay > timer.Deadline;
  return false;
}

std::uint8_t PortReadModemStatus(PortRecord* port, std::uint8_t keep_mask) {
  if (port == nullptr) return 0;
  std::uint8_t status;
  {
    InterruptsOff off;
    port->ModemStatus = PortOps.PortModemStatus(port);
    status = port->ModemStatus;
  }
  {
    InterruptsOff off;
    port->ModemStatus &= keep_mask;
  }
  return status;
}

bool PortCarrier(PortRecord* port) {
  return (PortReadModemStatus(port, kKeepAllModemStatus) & kMsrDcd) != 0;
}

bool PortTransmitterEmpty(PortRecord* port) {
  if (port == nullptr) return true;
  port->LineStatus = PortOps.PortLineStatus(port);
  return (port->LineStatus & kLsrTransmitterEmpty) != 0;
}

void PortSetDtr(PortRecord* port, bool on) {
  if (port == nullptr) return;
  PortOps.PortSetModemControl(port, on, (port->ModemControl & kMcrRts) != 0);
}

void PortSetRts(PortRecord* port, bool on) {
  if (port == nullptr) return;
  PortOps.PortSetModemControl(port, (port->ModemControl & kMcrDtr) != 0, on);
}

void PortSetHardwareFlow(PortRecord* port, std::uint16_t stop_level, std::uint16_t resume_level,
                         std::uint16_t lines) {
  PortOps.PortHardwareFlow(port, true, stop_level, resume_level, lines);
}

void PortFlushInput(PortRecord* port) {
  PortOps.PortFlush(port, true, false);
}

bool PortTimedOutOrAborted(PortRecord* port, const PortTimer& timer) {
  if (TimerExpired(timer)) {
    PortStatus = kPortTimedOut;
    return true;
  }
  if (port != nullptr && port->AbortCheck != nullptr && port->AbortCheck()) {
    PortStatus = kPortAborted;
    return true;
  }
  return false;
}

void PortDrainOutput(PortRecord* port, std::uint16_t ticks) {
  PortStatus = kPortOk;
  if (port == nullptr) return;
  PortTimer timer;
  TimerStart(timer, ticks);
  // The UART interrupt handler empties the ring while this loop reads the
  // clock; a FOSSIL port keeps its count at 0 and returns at once.
  while (PortStatus == 0 && port->TransmitCount != 0 && !PortTimedOutOrAborted(port, timer)) {
  }
  const std::uint16_t base = PortStatus % kPortReportClass;
  if (base == kPortTimedOut || base == kPortAborted) {
    const auto report =
        PortOps.PortReportError != nullptr ? PortOps.PortReportError : ReportPortError;
    report(port, base + kPortReportClass);
  }
}

void PortSetOptions(PortRecord* port, std::uint16_t bits) {
  if (port == nullptr) return;
  port->Options |= bits & ~ProtectedOptions;
}

void PortClearOptions(PortRecord* port, std::uint16_t bits) {
  if (port == nullptr) return;
  port->Options &= ~(bits & ~ProtectedOptions);
}

bool PortHasOptions(PortRecord* port, std::uint16_t bits) {
  if (port == nullptr) return false;
  return (port->Options & bits) == bits;
}
