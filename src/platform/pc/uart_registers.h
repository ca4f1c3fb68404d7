// The register map of the 8250-family UARTs (8250B, 16450, 16550, 16550A)
// and the standard places of the PC's COM ports: what the emulated chip
// answers by and what the UART driver programs it with.
#pragma once

#include <cstdint>

// Register offsets from the base address.
inline constexpr std::uint16_t kUartData = 0;    // RBR / THR; divisor low with DLAB
inline constexpr std::uint16_t kUartIer = 1;     // divisor high with DLAB
inline constexpr std::uint16_t kUartIirFcr = 2;  // IIR when read, FCR when written
inline constexpr std::uint16_t kUartLcr = 3;
inline constexpr std::uint16_t kUartMcr = 4;
inline constexpr std::uint16_t kUartLsr = 5;
inline constexpr std::uint16_t kUartMsr = 6;
inline constexpr std::uint16_t kUartScratch = 7;
inline constexpr std::uint16_t kUartRegisterCount = 8;

inline constexpr std::uint8_t kIerReceivedData = 0x01;
inline constexpr std::uint8_t kIerThrEmpty = 0x02;
inline constexpr std::uint8_t kIerLineStatus = 0x04;
inline constexpr std::uint8_t kIerModemStatus = 0x08;
inline constexpr std::uint8_t kIerMask = 0x0F;  // bits 7-4 always read 0

inline constexpr std::uint8_t kIirNonePending = 0x01;
inline constexpr std::uint8_t kIirIdMask = 0x0F;
// Bits 2-1 name the cause; bit 3 adds the 16550A's timeout to received data.
inline constexpr std::uint8_t kIirCauseMask = 0x06;
inline constexpr std::uint8_t kIirLineStatus = 0x06;
inline constexpr std::uint8_t kIirReceivedData = 0x04;
inline constexpr std::uint8_t kIirTimeout = 0x0C;
inline constexpr std::uint8_t kIirThrEmpty = 0x02;
inline constexpr std::uint8_t kIirModemStatus = 0x00;
inline constexpr std::uint8_t kIirReservedBits = 0x30;  // always read 0
inline constexpr std::uint8_t kIirFifoBits = 0xC0;
inline constexpr std::uint8_t kIirNoFifo = 0x00;
inline constexpr std::uint8_t kIirFifo16550 = 0x80;   // FIFO on, not usable
inline constexpr std::uint8_t kIirFifo16550A = 0xC0;  // FIFO on and working

inline constexpr std::uint8_t kFcrEnable = 0x01;
inline constexpr std::uint8_t kFcrClearReceive = 0x02;
inline constexpr std::uint8_t kFcrClearTransmit = 0x04;
inline constexpr std::uint8_t kFcrTriggerMask = 0xC0;
inline constexpr std::uint8_t kFcrTrigger1 = 0x00;
inline constexpr std::uint8_t kFcrTrigger4 = 0x40;
inline constexpr std::uint8_t kFcrTrigger8 = 0x80;
inline constexpr std::uint8_t kFcrTrigger14 = 0xC0;

inline constexpr std::uint8_t kLcrWordLengthMask = 0x03;  // 5 to 8 data bits
inline constexpr std::uint8_t kLcrTwoStopBits = 0x04;
inline constexpr std::uint8_t kLcrParityEnable = 0x08;
inline constexpr std::uint8_t kLcrEvenParity = 0x10;
inline constexpr std::uint8_t kLcrStickParity = 0x20;
inline constexpr std::uint8_t kLcrParityMask = kLcrParityEnable | kLcrEvenParity | kLcrStickParity;
inline constexpr std::uint8_t kLcrBreak = 0x40;
inline constexpr std::uint8_t kLcrDlab = 0x80;
inline constexpr std::uint8_t kLcrFormatMask = 0x3F;

inline constexpr std::uint8_t kMcrDtr = 0x01;
inline constexpr std::uint8_t kMcrRts = 0x02;
inline constexpr std::uint8_t kMcrOut1 = 0x04;
inline constexpr std::uint8_t kMcrOut2 = 0x08;  // on the PC: gates the IRQ line
inline constexpr std::uint8_t kMcrLoopback = 0x10;
inline constexpr std::uint8_t kMcrMask = 0x1F;  // bits 7-5 always read 0

inline constexpr std::uint8_t kLsrDataReady = 0x01;
inline constexpr std::uint8_t kLsrOverrun = 0x02;
inline constexpr std::uint8_t kLsrParityError = 0x04;
inline constexpr std::uint8_t kLsrFramingError = 0x08;
inline constexpr std::uint8_t kLsrBreak = 0x10;
inline constexpr std::uint8_t kLsrThrEmpty = 0x20;
inline constexpr std::uint8_t kLsrTransmitterEmpty = 0x40;
inline constexpr std::uint8_t kLsrFifoError = 0x80;  // some byte in the FIFO has PE, FE or BI
inline constexpr std::uint8_t kLsrErrorBits =
    kLsrOverrun | kLsrParityError | kLsrFramingError | kLsrBreak;
inline constexpr std::uint8_t kLsrByteErrors = kLsrParityError | kLsrFramingError | kLsrBreak;

inline constexpr std::uint8_t kMsrDeltaCts = 0x01;
inline constexpr std::uint8_t kMsrDeltaDsr = 0x02;
inline constexpr std::uint8_t kMsrTrailingRi = 0x04;
inline constexpr std::uint8_t kMsrDeltaDcd = 0x08;
inline constexpr std::uint8_t kMsrDeltas = 0x0F;
inline constexpr std::uint8_t kMsrLines = 0xF0;
inline constexpr std::uint8_t kMsrCts = 0x10;
inline constexpr std::uint8_t kMsrDsr = 0x20;
inline constexpr std::uint8_t kMsrRi = 0x40;
inline constexpr std::uint8_t kMsrDcd = 0x80;

// Divisor latch: baud = clock / divisor.
inline constexpr std::uint32_t kUartDivisorClock = 115200;

// The standard address and IRQ of COM1 to COM8 (index 0..7) on a PC/AT; a
// PS/2 puts COM3 and COM4 at 3220h and 3228h, both on IRQ 3.
struct ComPortPlace {
  std::uint16_t base;
  std::uint8_t irq;
};
inline constexpr int kComPortCount = 8;
inline constexpr ComPortPlace kAtComPlaces[kComPortCount] = {
    {0x3F8, 4},  {0x2F8, 3},  {0x3E8, 4},  {0x2E8, 3},
    {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
};
inline constexpr ComPortPlace kPs2Com34Places[2] = {{0x3220, 3}, {0x3228, 3}};

constexpr ComPortPlace ComPlace(int index, bool ps2) {
  return ps2 && (index == 2 || index == 3) ? kPs2Com34Places[index - 2] : kAtComPlaces[index];
}
