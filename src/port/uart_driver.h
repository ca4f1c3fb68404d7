// The direct UART driver: per-port address tables, chip identification, line
// set-up, interrupt service, rings and flow control for 8250-family UARTs.
#pragma once

#include <cstdint>

#include "port/port_interface.h"

void InstallUartDriver();

// Per-port tables, index 0 = COM1.
extern std::uint16_t UartBaseTable[8];
extern std::uint8_t UartIrqTable[8];
extern std::uint8_t UartVectorTable[8];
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

// UART register offsets and the bits the driver programs.
namespace uart_io {
inline constexpr std::uint16_t kData = 0;  // divisor low with DLAB
inline constexpr std::uint16_t kIer = 1;   // divisor high with DLAB
inline constexpr std::uint16_t kIir = 2;   // FIFO control when written
inline constexpr std::uint16_t kLcr = 3;
inline constexpr std::uint16_t kMcr = 4;
inline constexpr std::uint16_t kLsr = 5;
inline constexpr std::uint16_t kMsr = 6;
inline constexpr std::uint16_t kScratch = 7;

inline constexpr std::uint8_t kIerRunning = 13;  // received data, line and modem status
inline constexpr std::uint8_t kIerSending = 15;  // the same plus transmit-empty
inline constexpr std::uint8_t kIirNothing = 0x01;
inline constexpr std::uint8_t kIirCauseMask = 0x06;
inline constexpr std::uint8_t kIirLineStatus = 0x06;
inline constexpr std::uint8_t kIirReceived = 0x04;
inline constexpr std::uint8_t kIirTransmitEmpty = 0x02;
inline constexpr std::uint8_t kIirModemStatus = 0x00;
inline constexpr std::uint8_t kIirFifoBits = 0xC0;
inline constexpr std::uint8_t kIirFifoUnusable = 0x80;  // a 16550's FIFO pattern
inline constexpr std::uint8_t kIirNoFifo = 0x00;
// Bits that read 0 on every 8250-family chip (the presence probe).
inline constexpr std::uint8_t kIerZeroBits = 240;
inline constexpr std::uint8_t kIirZeroBits = 48;
inline constexpr std::uint8_t kMcrZeroBits = 224;
inline constexpr std::uint8_t kLcrDlab = 0x80;
inline constexpr std::uint8_t kLcrBreak = 0x40;
inline constexpr std::uint8_t kMcrDtr = 0x01;
inline constexpr std::uint8_t kMcrRts = 0x02;
inline constexpr std::uint8_t kMcrOut2 = 0x08;
inline constexpr std::uint8_t kLsrDataReady = 0x01;
inline constexpr std::uint8_t kLsrOverrun = 0x02;
inline constexpr std::uint8_t kLsrParity = 0x04;
inline constexpr std::uint8_t kLsrFraming = 0x08;
inline constexpr std::uint8_t kLsrBreak = 0x10;
inline constexpr std::uint8_t kLsrThrEmpty = 0x20;
inline constexpr std::uint8_t kLsrTransmitterEmpty = 0x40;
inline constexpr std::uint8_t kMsrKeptChanges = 0x0B;  // DCTS, DDSR, DDCD
inline constexpr std::uint8_t kMsrCts = 0x10;
inline constexpr std::uint8_t kMsrDsr = 0x20;

inline constexpr std::uint16_t kPic1Command = 32;
inline constexpr std::uint16_t kPic1Mask = 33;
inline constexpr std::uint16_t kPic2Command = 160;
inline constexpr std::uint16_t kPic2Mask = 161;
inline constexpr std::uint8_t kEndOfInterrupt = 32;
inline constexpr std::uint8_t kCascadeBit = 0x04;

inline constexpr std::uint8_t kFifoOff = 0;
inline constexpr std::uint8_t kFifoTrigger1 = 1;
inline constexpr std::uint8_t kFifoTrigger4 = 65;
inline constexpr std::uint8_t kFifoTrigger8 = 129;
inline constexpr std::uint8_t kFifoTrigger14 = 193;
}  // namespace uart_io

// The lines argument of PortHardwareFlow and the software flow modes.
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

// Interrupt slots 1..8 (index 0 unused) and their entry points.
extern bool InterruptSlotInUse[9];
extern const InterruptHandler UartInterruptEntry[9];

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
