// An emulated 8250-family UART (8250B, 16450, 16550, 16550A) on the I/O bus:
// its registers, receive and transmit FIFOs, modem lines and interrupt line,
// connected to a host serial attachment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/lines/serial_attachment.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart_registers.h"

// The chips of the family: the 8250B without a scratch register, the 16450,
// the 16550 with its broken FIFO, the 16550A with a working one.
enum class UartChipType { k8250B, k16450, k16550, k16550A };

inline constexpr std::size_t kUartFifoSize = 16;
// Transmitted bytes collected before they are handed to the attachment.
inline constexpr std::size_t kUartHostChunk = 4096;
// Every this many polls the chip asks the host for its modem lines and for
// received bytes after a quiet spell, and hands collected output over.
inline constexpr std::uint32_t kUartHostLookInterval = 8;
// Unused IRQ number: the chip drives no interrupt line.
inline constexpr int kUartNoIrq = -1;

// The registers as the chip holds them: what reads show, without the side
// effects of reading. Only the chip changes them (through the bus, the line
// and its polls); tests and assertions look at them here.
struct UartRegisters {
  std::uint16_t divisor = 1;
  std::uint8_t ier = 0;
  std::uint8_t lcr = 0x03;               // 8 data bits, no parity, 1 stop bit
  std::uint8_t mcr = kMcrDtr | kMcrRts;  // as the BBS left the line: DTR and RTS up
  std::uint8_t msr = 0;                  // input lines and their change bits
  std::uint8_t scratch = 0;
  std::uint8_t line_errors = 0;  // OE, PE, FE, BI until LSR is read
  bool fifo_enabled = false;
  // Received bytes that raise the data interrupt: the FIFO control
  // register's level while a working FIFO is on, else 1.
  std::uint8_t trigger_level = 1;
  // Worked out from the pending conditions only (Identify()).
  std::uint8_t iir = kIirNonePending;
  bool irq_level = false;
};

struct UartChip final : IoDevice {
  UartChip(std::uint16_t base, int irq, UartChipType type, SerialAttachment* attachment);

  // The bus calls each register's own function.
  PortHandlers HandlersFor(std::uint16_t port) override;

  // A character arriving from the line with its PE/FE/BI bits. With the
  // receiver full it is an overrun: a FIFO keeps its bytes and loses the
  // new one, a single holding register takes the new one in place of the old.
  void ReceiveByte(std::uint8_t byte, std::uint8_t errors = 0);
  // One more character fits without an overrun.
  bool ReceiverHasRoom() const;
  // Work at a platform call: hand transmitted bytes over, take received
  // bytes while there is room and RTS is up, follow the modem lines.
  void Poll();
  // Hands every byte the chip has sent over to the host (at the end of the
  // process, so that the caller gets the last bytes too).
  void FlushToHost() { HandOver(); }

  const UartRegisters& Registers() const { return regs_; }
  // What LSR shows now, without clearing anything.
  std::uint8_t LineStatus() const;

  const std::uint16_t base;
  const int irq;
  const UartChipType type;
  SerialAttachment* const attachment;

 private:
  // The registers as the CPU reads and writes them (DLAB picks the divisor
  // latch at offsets 0 and 1).
  std::uint8_t ReadData();
  std::uint8_t ReadIer();
  std::uint8_t ReadIir();
  std::uint8_t ReadLcr();
  std::uint8_t ReadMcr();
  std::uint8_t ReadLsr();
  // The rest of an LSR read that clears errors or hands bytes over: apart,
  // so that the common read stays a few instructions.
  [[gnu::noinline]] std::uint8_t ReadLsrChanging();
  std::uint8_t ReadMsr();
  std::uint8_t ReadScratch();
  void WriteData(std::uint8_t value);
  // A byte the holding register keeps (in loopback, or while the host's
  // bytes back up): apart, like ReadLsrChanging.
  [[gnu::noinline]] void WriteDataQueued(std::uint8_t value);
  void WriteIer(std::uint8_t value);
  void WriteFcr(std::uint8_t value);
  void WriteLcr(std::uint8_t value);
  void WriteMcr(std::uint8_t value);
  void WriteScratch(std::uint8_t value);
  void WriteIgnored(std::uint8_t value);
  template <std::uint8_t (UartChip::*Read)()>
  static std::uint8_t ReadRegister(IoDevice* device, std::uint16_t port);
  template <void (UartChip::*Write)(std::uint8_t)>
  static void WriteRegister(IoDevice* device, std::uint16_t port, std::uint8_t value);
  static const PortHandlers kRegisterHandlers[kUartRegisterCount];

  // The modem status inputs: the attachment's lines, or the outputs looped back.
  void SetModemInputs(bool cts, bool dsr, bool ri, bool dcd);
  // After every register access and line event: the conditions that follow
  // from the registers and lines, then what follows from those, IER and the
  // latches (IIR, the IRQ line).
  void Update();
  void Identify();
  std::uint8_t RegisterConditions() const;
  void DriveIrq(bool level);
  void CheckInvariants() const;
  bool UsableFifo() const;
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

  UartRegisters regs_;
  // The two events the registers do not show, latched as on the chip. The
  // transmit-empty latch: set when the holding register (or transmit FIFO)
  // empties, is reset, or has its interrupt enabled while empty; cleared by
  // an IIR read that shows it, a THR write, or the enable switched off. The
  // character-timeout latch (16550A): set by a poll that finds bytes below
  // the trigger level and nothing received or read since the last; cleared
  // by an RBR read or a receive FIFO reset.
  std::uint8_t latches_ = 0;
  // The conditions the registers raise, as Update() last worked them out.
  std::uint8_t conditions_ = 0;
  // IIR bits 7-6 as the FIFO control register last set them, and the IRQ
  // gate as the modem control register last set it: OUT2 lets the IRQ
  // through, and loopback holds it inactive.
  std::uint8_t iir_fifo_bits_ = kIirNoFifo;
  bool irq_gate_ = false;
  // LSR bit 7: set when a byte with PE, FE or BI enters the FIFO, cleared by
  // an LSR read that finds no such byte left in it.
  bool fifo_error_ = false;

  // Receive holding register or FIFO: bytes and their PE/FE/BI bits.
  std::array<std::uint8_t, kUartFifoSize> rx_bytes_{};
  std::array<std::uint8_t, kUartFifoSize> rx_errors_{};
  std::size_t rx_head_ = 0;
  std::size_t rx_count_ = 0;
  std::size_t rx_error_bytes_ = 0;  // bytes in the FIFO with PE, FE or BI
  std::uint8_t last_read_ = 0;
  bool rx_activity_ = false;  // a byte arrived or was read since the last poll

  // Transmit holding register or FIFO.
  std::array<std::uint8_t, kUartFifoSize> tx_bytes_{};
  std::size_t tx_head_ = 0;
  std::size_t tx_count_ = 0;

  std::uint32_t polls_ = 0;
  bool host_had_bytes_ = true;
  std::uint32_t applied_baud_ = 0;
  std::uint8_t applied_format_ = 0xFF;
  std::uint8_t applied_lines_ = 0xFF;

  // Transmitted bytes on their way to the host, last so that the registers
  // above share a few cache lines.
  std::size_t out_count_ = 0;
  std::array<std::uint8_t, kUartHostChunk> out_{};
};
