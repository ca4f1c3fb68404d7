// The direct UART driver: per-port address tables, chip identification, line
// set-up, interrupt service, rings and flow control for 8250-family UARTs.
#pragma once

#include <cstdint>

#include "platform/pc/pic_registers.h"
#include "platform/pc/uart_registers.h"
#include "port/port_interface.h"

void InstallUartDriver();

// Per-port tables, index 0 = COM1; PortSetDefaults changes them.
extern std::uint16_t UartBaseTable[kComPortCount];
extern std::uint8_t UartIrqTable[kComPortCount];
extern std::uint8_t UartVectorTable[kComPortCount];
// COM3/COM4 places: 0 PS/2, 1 AT, 2 by the machine found, 3 as set.
extern std::uint8_t Com34AddressMode;

enum UartType : std::uint8_t {
  kNoUart = 0,
  kUart8250B = 1,
  kUart16450 = 2,
  kUart16550 = 3,
  kUart16550A = 4,
};

bool UartLooksPresent(std::uint16_t base);
bool UartIerTest(std::uint16_t base);
std::uint8_t UartIdentify(std::uint16_t base, bool probe);
void UartSetFifo(std::uint16_t base, bool enable, std::uint8_t trigger);
bool UartFifoEnabled(std::uint16_t base);
void UartSaveState(std::uint16_t base, SavedUartState& state);
void UartRestoreState(std::uint16_t base, const SavedUartState& state);

// The values the driver writes to the chip, made of the register map's
// bits; and the one way both source files reach a register.
namespace uart_io {
// While receiving: received data, line status and modem status; while
// sending also the holding register empty.
inline constexpr std::uint8_t kIerRunning = kIerReceivedData | kIerLineStatus | kIerModemStatus;
inline constexpr std::uint8_t kIerSending = kIerRunning | kIerThrEmpty;
// The modem status change bits kept for the program between reads.
inline constexpr std::uint8_t kMsrKeptChanges = kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd;

inline constexpr std::uint8_t kFifoOff = 0;
inline constexpr std::uint8_t kFifoTrigger1 = kFcrEnable | kFcrTrigger1;
inline constexpr std::uint8_t kFifoTrigger4 = kFcrEnable | kFcrTrigger4;
inline constexpr std::uint8_t kFifoTrigger8 = kFcrEnable | kFcrTrigger8;
inline constexpr std::uint8_t kFifoTrigger14 = kFcrEnable | kFcrTrigger14;

inline std::uint8_t In(std::uint16_t base, std::uint16_t offset) {
  return PortIn(static_cast<std::uint16_t>(base + offset));
}
inline void Out(std::uint16_t base, std::uint16_t offset, std::uint8_t value) {
  PortOut(static_cast<std::uint16_t>(base + offset), value);
}
}  // namespace uart_io

// Interrupt slots 1..8 (index 0 unused) and their entry points.
extern bool InterruptSlotInUse[9];
extern const InterruptHandler UartInterruptEntry[9];

// The tables and slots as at power-on: the standard COM places, the COM3/COM4
// choice by machine, every interrupt slot free (with the port registry, at
// the port layer's start-up).
void ResetUartDriverTables();

// The driver's port operations, as installed into PortOps.
namespace uart_driver {
void PortOpenWithSettings(PortRecord*& port, std::uint8_t index, std::int32_t baud,
                          std::uint8_t parity, std::uint8_t data_bits, std::uint8_t stop_bits,
                          std::uint16_t receive_size, std::uint16_t transmit_size,
                          std::uint16_t options);
void PortOpen(PortRecord*& port, std::uint8_t index, std::uint16_t receive_size,
              std::uint16_t transmit_size);
void PortClose(PortRecord*& port);
void PortSetLine(PortRecord* port, std::int32_t baud, std::uint8_t parity, std::uint8_t data_bits,
                 std::uint8_t stop_bits);
void PortGetLine(PortRecord* port, std::int32_t& baud, std::uint8_t& parity,
                 std::uint8_t& data_bits, std::uint8_t& stop_bits, bool from_hardware);
void PortSetModemControl(PortRecord* port, bool dtr, bool rts);
void PortGetModemControl(PortRecord* port, bool& dtr, bool& rts);
void PortActivate(PortRecord* port, bool hook_vector);
void PortDeactivate(PortRecord* port, bool restore_vector);
void PortSaveState(PortRecord* port, SavedUartState& state);
void PortRestoreState(PortRecord* port, const SavedUartState& state);
void PortSetDefaults(std::uint8_t index, std::uint16_t base_address, std::uint8_t irq,
                     std::uint8_t vector);

// Interrupt service, rings and flow control.
void UartInterruptBody(PortRecord* port);
void SendNow(PortRecord* port, std::uint8_t byte);
void TransmitNext(PortRecord* port);
void PortGetChar(PortRecord* port, std::uint8_t& byte);
void PortPeekChar(PortRecord* port, std::uint8_t& byte, std::uint16_t position);
void PortPutChar(PortRecord* port, std::uint8_t byte);
void PortStartTransmit(PortRecord* port);
bool PortCharReady(PortRecord* port);
bool PortTransmitReady(PortRecord* port);
void PortSendBreak(PortRecord* port);
std::uint8_t PortLineStatus(PortRecord* port);
std::uint8_t PortModemStatus(PortRecord* port);
void PortHardwareFlow(PortRecord* port, bool on, std::uint16_t stop_level,
                      std::uint16_t resume_level, std::uint16_t lines);
std::uint8_t PortHardwareFlowState(PortRecord* port);
void PortSoftwareFlow(PortRecord* port, bool on, std::uint16_t stop_level,
                      std::uint16_t resume_level, std::uint16_t mode);
std::uint8_t PortSoftwareFlowState(PortRecord* port);
void PortFlowCharacters(PortRecord* port, std::uint8_t xon, std::uint8_t xoff, bool release);
void PortBufferStatus(PortRecord* port, std::uint16_t& receive_free, std::uint16_t& transmit_free,
                      std::uint16_t& receive_used, std::uint16_t& transmit_used);
void PortFlush(PortRecord* port, bool receive, bool transmit);
}  // namespace uart_driver
