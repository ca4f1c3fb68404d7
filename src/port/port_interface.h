// The port layer: one table of 29 port operations that the chosen driver
// fills, the per-port record, the global status word, the registry of open
// ports, the kit-level wrappers and the tick timer for bounded waits.
#pragma once

#include <cstdint>

#include "platform/pc/machine.h"
#include "platform/pc/uart_registers.h"

// PortStatus codes: class x 10000 + base code.
enum PortStatusCode : std::uint16_t {
  kPortOk = 0,
  kPortNoMemory = 8,
  kPortNoRegistryEntry = 2900,
  kPortOverrun = 2901,
  kPortParityError = 2902,
  kPortFramingError = 2903,
  kPortRingFull = 2921,
  kPortNoByte = 2922,
  kPortTimedOut = 2923,
  kPortAborted = 2926,
  kPortNoFossil = 2950,
  kPortFossilRefusedLine = 8900,
  kPortBadBufferSize = 8901,
  kPortFossilBadBaud = 8903,
  kPortFossilFlowLines = 8904,
  kPortNoDriver = 8905,
  kPortNoUart = 8906,
  kPortFossilMarkSpace = 8907,
  kPortBadFlowLevels = 18901,
  kPortBadBaud = 18903,
  kPortBadArgument = 18904,
  kPortNotWithFossil = 18911,
};
inline constexpr std::uint16_t kPortReportClass = 10000;

// Option bits of PortRecord::Options.
inline constexpr std::uint16_t kOptionRestoreUart = 16;
inline constexpr std::uint16_t kOptionDropLinesAtClose = 32;
inline constexpr std::uint16_t kOptionRaiseLinesAtOpen = 64;
inline constexpr std::uint16_t kOptionSecondPic = 4096;
inline constexpr std::uint16_t kOptionFossilTransmitWait = 8192;
inline constexpr std::uint16_t kOptionFossilRawFree = 16384;
inline constexpr std::uint16_t kOptionFossilCountFix = 32768;
// Bits 1, 2 and 4 of the default options have no effect.
inline constexpr std::uint16_t kOptionsWithoutEffect = 7;
inline constexpr std::uint16_t DefaultPortOptions =
    kOptionsWithoutEffect | kOptionRestoreUart | kOptionDropLinesAtClose | kOptionRaiseLinesAtOpen;
inline constexpr std::uint16_t ProtectedOptions = kOptionSecondPic;

// The lines argument of PortHardwareFlow and the software flow modes, for
// both drivers.
inline constexpr std::uint16_t kFlowDtr = 1;
inline constexpr std::uint16_t kFlowRts = 2;
inline constexpr std::uint16_t kFlowDsr = 4;
inline constexpr std::uint16_t kFlowCts = 8;
inline constexpr std::uint16_t kFlowDtrLow = 16;
inline constexpr std::uint16_t kFlowRtsLow = 32;
inline constexpr std::uint16_t kFlowDsrLow = 64;
inline constexpr std::uint16_t kFlowCtsLow = 128;
inline constexpr std::uint8_t kSoftFlowSend = 1;
inline constexpr std::uint8_t kSoftFlowObey = 2;

// The flow characters a new port starts with.
inline constexpr std::uint8_t kDefaultXon = 0x11;
inline constexpr std::uint8_t kDefaultXoff = 0x13;

// UART registers and interrupt vector found at open, restored at close.
struct SavedUartState {
  std::uint8_t InterruptEnable = 0;
  std::uint8_t ModemControl = 0;
  std::uint8_t LineControl = 0;
  std::uint8_t DivisorLow = 0;
  std::uint8_t DivisorHigh = 0;
  std::uint8_t FifoState = 0;
  InterruptHandler Vector = nullptr;
};

struct PortRecord;
using PortCloseProc = void (*)(PortRecord*& port);
using PortErrorHook = void (*)(void* data, std::uint16_t& code);
using PortAbortCheck = bool (*)();

struct PortRecord {
  std::uint16_t BaseAddress = 0;
  std::uint16_t Options = 0;
  std::uint16_t ReceiveSize = 0;
  std::uint16_t ReceiveCount = 0;
  std::uint16_t TransmitSize = 0;
  std::uint16_t TransmitCount = 0;
  std::uint16_t ReceiveOverflows = 0;
  std::uint16_t SoftStopLevel = 0, SoftResumeLevel = 0;
  std::uint16_t HardStopLevel = 0, HardResumeLevel = 0;
  std::int32_t LineBaud = 0;
  std::uint8_t* ReceiveStart = nullptr;
  std::uint8_t* ReceiveHead = nullptr;
  std::uint8_t* ReceiveTail = nullptr;
  std::uint8_t* ReceiveEnd = nullptr;
  std::uint8_t* TransmitStart = nullptr;
  std::uint8_t* TransmitHead = nullptr;
  std::uint8_t* TransmitTail = nullptr;
  std::uint8_t* TransmitEnd = nullptr;
  std::uint8_t PortIndex = 0;
  std::uint8_t Vector = 0;
  std::uint8_t Irq = 0;
  std::uint8_t InterruptEnable = 0;
  std::uint8_t RegistryIndex = 0;
  std::uint8_t InterruptSlot = 0;
  std::uint8_t ModemStatus = 0;
  std::uint8_t ModemControl = 0;
  std::uint8_t LineStatus = 0;
  std::uint8_t LineControl = 0;
  std::uint8_t SoftFlowMode = 0;
  bool RemoteXoff = false;
  bool LocalXoff = false;
  std::uint8_t XonChar = kDefaultXon, XoffChar = kDefaultXoff;
  bool BreakSeen = false;
  bool TransmitterIdle = true;
  bool BufferedTransmit = false;
  bool TransmitInterruptOn = false;
  bool NoScratchUart = false;
  std::uint8_t Parity = 0, DataBits = 8, StopBits = 1;
  std::uint8_t LastReceived = 0;
  std::uint8_t TransmitHold = 0;
  std::uint8_t ModemStatusRequired = 0;
  std::uint8_t ModemStatusWatched = 0;
  std::uint8_t FlowLineLevels = 0;
  std::uint8_t FlowLines = 0;
  bool ReceiveHeld = false;
  bool StripErrorClass = false;
  PortCloseProc CloseProc = nullptr;
  PortErrorHook ErrorHook = nullptr;
  void* ErrorHookData = nullptr;
  PortAbortCheck AbortCheck = nullptr;
  ::SavedUartState SavedUartState;
};

// The table of port operations, in their fixed order.
struct PortOperationTable {
  void (*PortOpenWithSettings)(PortRecord*& port, std::uint8_t index, std::int32_t baud,
                               std::uint8_t parity, std::uint8_t data_bits, std::uint8_t stop_bits,
                               std::uint16_t receive_size, std::uint16_t transmit_size,
                               std::uint16_t options);
  void (*PortOpen)(PortRecord*& port, std::uint8_t index, std::uint16_t receive_size,
                   std::uint16_t transmit_size);
  void (*PortClose)(PortRecord*& port);
  void (*PortSetLine)(PortRecord* port, std::int32_t baud, std::uint8_t parity,
                      std::uint8_t data_bits, std::uint8_t stop_bits);
  void (*PortGetLine)(PortRecord* port, std::int32_t& baud, std::uint8_t& parity,
                      std::uint8_t& data_bits, std::uint8_t& stop_bits, bool from_hardware);
  void (*PortSetModemControl)(PortRecord* port, bool dtr, bool rts);
  void (*PortGetModemControl)(PortRecord* port, bool& dtr, bool& rts);
  void (*PortGetChar)(PortRecord* port, std::uint8_t& byte);
  void (*PortPeekChar)(PortRecord* port, std::uint8_t& byte, std::uint16_t position);
  void (*PortPutChar)(PortRecord* port, std::uint8_t byte);
  void (*PortStartTransmit)(PortRecord* port);
  bool (*PortCharReady)(PortRecord* port);
  bool (*PortTransmitReady)(PortRecord* port);
  void (*PortSendBreak)(PortRecord* port);
  void (*PortActivate)(PortRecord* port, bool hook_vector);
  void (*PortDeactivate)(PortRecord* port, bool restore_vector);
  void (*PortSaveState)(PortRecord* port, SavedUartState& state);
  void (*PortRestoreState)(PortRecord* port, const SavedUartState& state);
  void (*PortReportError)(PortRecord* port, std::uint16_t code);
  std::uint8_t (*PortLineStatus)(PortRecord* port);
  std::uint8_t (*PortModemStatus)(PortRecord* port);
  void (*PortHardwareFlow)(PortRecord* port, bool on, std::uint16_t stop_level,
                           std::uint16_t resume_level, std::uint16_t lines);
  std::uint8_t (*PortHardwareFlowState)(PortRecord* port);
  void (*PortSoftwareFlow)(PortRecord* port, bool on, std::uint16_t stop_level,
                           std::uint16_t resume_level, std::uint16_t mode);
  std::uint8_t (*PortSoftwareFlowState)(PortRecord* port);
  void (*PortFlowCharacters)(PortRecord* port, std::uint8_t xon, std::uint8_t xoff, bool release);
  void (*PortBufferStatus)(PortRecord* port, std::uint16_t& receive_free,
                           std::uint16_t& transmit_free, std::uint16_t& receive_used,
                           std::uint16_t& transmit_used);
  void (*PortFlush)(PortRecord* port, bool receive, bool transmit);
  void (*PortSetDefaults)(std::uint8_t index, std::uint16_t base_address, std::uint8_t irq,
                          std::uint8_t vector);
};

extern PortOperationTable PortOps;
extern std::uint16_t PortStatus;

inline constexpr int kPortRegistrySize = 36;
// Indices 1 to 36; entry 0 is unused.
extern PortRecord* PortRegistry[kPortRegistrySize + 1];

// A new port record of either driver: a block of its own, set up with flow
// control off, the default flow characters, empty counts, the initial
// hooks and the driver's close routine and options; ring references stay as
// the driver sets them. Nullptr when no memory is left.
PortRecord* NewPortRecord(PortCloseProc close, std::uint16_t options, bool buffered_transmit);
// Gives the record's block back (the rings are the driver's own).
void DeletePortRecord(PortRecord* record);

// The common error routine of both drivers (the PortReportError entry).
void ReportPortError(PortRecord* port, std::uint16_t code);
// The initial hooks of a new PortRecord.
void NoErrorHook(void* data, std::uint16_t& code);
bool NeverAbort();

// Port layer start-up: stub, FOSSIL and UART drivers in this order; clears
// the registry and chains the end-of-program clean-up into the exit chain.
void StartPortLayer();

// Tick timer for bounded waits, in BIOS clock ticks.
struct PortTimer {
  std::int32_t Start = 0;
  std::int32_t Deadline = 0;
};
void TimerStart(PortTimer& timer, std::int32_t ticks);
bool TimerExpired(const PortTimer& timer);

// Kit-level wrappers.
bool PortCarrier(PortRecord* port);
std::uint8_t PortReadModemStatus(PortRecord* port, std::uint8_t keep_mask);
bool PortTransmitterEmpty(PortRecord* port);
void PortSetDtr(PortRecord* port, bool on);
void PortSetRts(PortRecord* port, bool on);
void PortSetHardwareFlow(PortRecord* port, std::uint16_t stop_level, std::uint16_t resume_level,
                         std::uint16_t lines);
void PortFlushInput(PortRecord* port);
void PortDrainOutput(PortRecord* port, std::uint16_t ticks);
void PortSetOptions(PortRecord* port, std::uint16_t bits);
void PortClearOptions(PortRecord* port, std::uint16_t bits);
bool PortHasOptions(PortRecord* port, std::uint16_t bits);
bool PortTimedOutOrAborted(PortRecord* port, const PortTimer& timer);
