// An emulated 8250-family UART (8250B, 16450, 16550, 16550A) on the I/O bus:
// its registers, receive and transmit FIFOs, modem lines and interrupt line,
// connected to a host serial attachment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/lines/serial_attachment.h"
#include "platform/pc/machine.h"
#include "platform/settings/host_settings.h"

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
inline constexpr std::uint8_t kIerMask = 0x0F;

inline constexpr std::uint8_t kIirNonePending = 0x01;
inline constexpr std::uint8_t kIirIdMask = 0x0F;
inline constexpr std::uint8_t kIirLineStatus = 0x06;
inline constexpr std::uint8_t kIirReceivedData = 0x04;
inline constexpr std::uint8_t kIirTimeout = 0x0C;
inline constexpr std::uint8_t kIirThrEmpty = 0x02;
inline constexpr std::uint8_t kIirModemStatus = 0x00;
inline constexpr std::uint8_t kIirFifo16550 = 0x80;   // FIFO on, not usable
inline constexpr std::uint8_t kIirFifo16550A = 0xC0;  // FIFO on and working

inline constexpr std::uint8_t kFcrEnable = 0x01;
inline constexpr std::uint8_t kFcrClearReceive = 0x02;
inline constexpr std::uint8_t kFcrClearTransmit = 0x04;
inline constexpr std::uint8_t kFcrTriggerMask = 0xC0;

inline constexpr std::uint8_t kLcrWordLengthMask = 0x03;
inline constexpr std::uint8_t kLcrTwoStopBits = 0x04;
inline constexpr std::uint8_t kLcrParityEnable = 0x08;
inline constexpr std::uint8_t kLcrEvenParity = 0x10;
inline constexpr std::uint8_t kLcrStickParity = 0x20;
inline constexpr std::uint8_t kLcrBreak = 0x40;
inline constexpr std::uint8_t kLcrDlab = 0x80;
inline constexpr std::uint8_t kLcrFormatMask = 0x3F;

inline constexpr std::uint8_t kMcrDtr = 0x01;
inline constexpr std::uint8_t kMcrRts = 0x02;
inline constexpr std::uint8_t kMcrOut1 = 0x04;
inline constexpr std::uint8_t kMcrOut2 = 0x08;
inline constexpr std::uint8_t kMcrLoopback = 0x10;
inline constexpr std::uint8_t kMcrMask = 0x1F;

inline constexpr std::uint8_t kLsrDataReady = 0x01;
inline constexpr std::uint8_t kLsrOverrun = 0x02;
inline constexpr std::uint8_t kLsrParityError = 0x04;
inline constexpr std::uint8_t kLsrFramingError = 0x08;
inline constexpr std::uint8_t kLsrBreak = 0x10;
inline constexpr std::uint8_t kLsrThrEmpty = 0x20;
inline constexpr std::uint8_t kLsrTransmitterEmpty = 0x40;
inline constexpr std::uint8_t kLsrFifoError = 0x80;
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

inline constexpr std::size_t kUartFifoSize = 16;
// Transmitted bytes collected before they are handed to the attachment.
inline constexpr std::size_t kUartHostChunk = 4096;
// Every this many polls the chip asks the host for its modem lines and for
// received bytes after a quiet spell, and hands collected output over.
inline constexpr std::uint32_t kUartHostLookInterval = 8;
// Unused IRQ number: the chip drives no interrupt line.
inline constexpr int kUartNoIrq = -1;

struct UartChip final : IoDevice {
  UartChip(std::uint16_t base, int irq, UartChipType type, SerialAttachment* attachment);

  std::uint8_t In(std::uint16_t port) override;
  void Out(std::uint16_t port, std::uint8_t value) override;
  // The bus calls each register's own function below.
  PortHandlers HandlersFor(std::uint16_t port) override;

  // The registers as the CPU reads and writes them (DLAB picks the divisor
  // latch at offsets 0 and 1).
  std::uint8_t ReadData();
  std::uint8_t ReadIer();
  std::uint8_t ReadIir();
  std::uint8_t ReadLcr();
  std::uint8_t ReadMcr();
  std::uint8_t ReadLsr();
  std::uint8_t ReadMsr();
  std::uint8_t ReadScratch();
  void WriteData(std::uint8_t value);
  void WriteIer(std::uint8_t value);
  void WriteFcr(std::uint8_t value);
  void WriteLcr(std::uint8_t value);
  void WriteMcr(std::uint8_t value);
  void WriteScratch(std::uint8_t value);
  void WriteIgnored(std::uint8_t value);

  // A character arriving from the line with its PE/FE/BI bits; with the
  // receiver full it is an overrun and the character is lost.
  void ReceiveByte(std::uint8_t byte, std::uint8_t errors = 0);
  // One more character fits without an overrun.
  bool ReceiverHasRoom() const;
  // The modem status inputs (from the attachment, or from a test).
  void SetModemInputs(bool cts, bool dsr, bool ri, bool dcd);
  // Work at a platform call: hand transmitted bytes over, take received
  // bytes while there is room and RTS is up, follow the modem lines.
  void Poll();
  // Hands every byte the chip has sent over to the host (at the end of the
  // process, so that the caller gets the last bytes too).
  void FlushToHost() { HandOver(); }

  // What the line shows the CPU now (for tests and assertions).
  std::uint8_t LineStatus() const;
  bool UsableFifo() const;

  const std::uint16_t base;
  const int irq;
  const UartChipType type;
  SerialAttachment* const attachment;

  std::uint16_t divisor = 1;
  std::uint8_t ier = 0;
  std::uint8_t lcr = 0x03;               // 8 data bits, no parity, 1 stop bit
  std::uint8_t mcr = kMcrDtr | kMcrRts;  // as the BBS left the line: DTR and RTS up
  std::uint8_t scratch = 0;
  std::uint8_t msr = 0;          // input lines and their change bits
  std::uint8_t line_errors = 0;  // OE, PE, FE, BI until LSR is read
  bool fifo_enabled = false;
  std::uint8_t fifo_trigger = 1;

  // Receive holding register or FIFO: bytes and their PE/FE/BI bits.
  std::array<std::uint8_t, kUartFifoSize> rx_bytes{};
  std::array<std::uint8_t, kUartFifoSize> rx_errors{};
  std::size_t rx_head = 0;
  std::size_t rx_count = 0;
  std::uint8_t last_read = 0;
  bool rx_activity = false;  // a byte arrived or was read since the last poll

  // Transmit holding register or FIFO (the bytes on their way to the host
  // follow at the end).
  std::array<std::uint8_t, kUartFifoSize> tx_bytes{};
  std::size_t tx_head = 0;
  std::size_t tx_count = 0;

  // Derived in Update() only.
  std::uint8_t iir = kIirNonePending;
  bool irq_level = false;

  // The interrupt conditions pending now, whether enabled or not.
  bool ThrEmptyPending() const;
  bool TimeoutPending() const;

 private:
  void Update();
  // The pending conditions are kept as the registers change, one bit each
  // (the enable bit of IER it needs; the timeout above them), so that
  // Update() has only to look the identification up.
  bool Pending(std::uint8_t condition) const { return pending_ & condition; }
  void SetPending(std::uint8_t condition, bool pending);
  void NoteLineErrors();
  void NoteReceiveCount();
  void NoteModemDeltas();
  void CheckInvariants() const;
  std::uint8_t Lsr() const;  // LineStatus() for the register functions
  std::size_t Capacity() const;
  void MoveTransmitted();
  void HandOver();
  void ClearReceive();
  void ClearTransmit();
  void WriteFifoControl(std::uint8_t value);
  void WriteLineControl(std::uint8_t value);
  void WriteModemControl(std::uint8_t value);
  void LoopbackInputs();
  void RefreshHostLines();
  void ApplyLineFormat();

  // What the FIFO control register set up: the receive count that raises
  // the data interrupt, and IIR bits 7-6.
  std::uint8_t rx_trigger_ = 1;
  std::uint8_t iir_fifo_bits_ = 0;
  std::uint8_t pending_ = 0;
  std::uint32_t polls_ = 0;
  bool host_had_bytes_ = true;
  std::uint32_t applied_baud_ = 0;
  std::uint8_t applied_format_ = 0xFF;
  std::uint8_t applied_lines_ = 0xFF;

  // Transmitted bytes on their way to the host, last so that the registers
  // above share a few cache lines.
  std::size_t out_count = 0;
  std::array<std::uint8_t, kUartHostChunk> out{};
};
