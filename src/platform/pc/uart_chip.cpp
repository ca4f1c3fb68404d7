// The emulated 8250-family UART. After every register access and line event
// Update() works out in one place what follows from the registers, the
// lines and the chip's two latches: the pending interrupt conditions, the
// identification in the chip's priority order, and the IRQ line: some
// condition pending AND its enable bit AND OUT2 (the PC's serial card gates
// the IRQ through the OUT2 pin).
#include "platform/pc/uart_chip.h"

#include <algorithm>
#include <cassert>

#include "platform/pc/pic.h"

namespace {

constexpr std::uint8_t kTriggerLevels[4] = {1, 4, 8, 14};
constexpr std::size_t kHandOverAt = 1024;

// The 16550A's character timeout among the pending conditions (the others
// are named by the IER bit that enables each); it needs the received-data
// enable.
constexpr std::uint8_t kPendingTimeout = 0x10;
// The chip's two latches, kept by the bits of the conditions they raise.
constexpr std::uint8_t kThrEmptyLatch = kIerThrEmpty;
constexpr std::uint8_t kTimeoutLatch = kPendingTimeout;
constexpr std::size_t kConditionSets = 32;

// The identification a set of pending conditions shows under an IER, by the
// chip's priority order: line status, received data, character timeout,
// transmit holding register empty, modem status.
constexpr std::uint8_t IdentificationOf(unsigned ier, unsigned pending) {
  const unsigned enables = ier | ((ier & kIerReceivedData) != 0 ? kPendingTimeout : 0);
  const unsigned enabled = pending & enables;
  if (enabled & kIerLineStatus) return kIirLineStatus;
  if (enabled & kIerReceivedData) return kIirReceivedData;
  if (enabled & kPendingTimeout) return kIirTimeout;
  if (enabled & kIerThrEmpty) return kIirThrEmpty;
  if (enabled & kIerModemStatus) return kIirModemStatus;
  return kIirNonePending;
}

// The same, looked up: Identify() runs on nearly every register access.
constexpr auto kIdentification = [] {
  std::array<std::array<std::uint8_t, kConditionSets>, kIerMask + 1> ids{};
  for (unsigned ier = 0; ier <= kIerMask; ++ier)
    for (unsigned pending = 0; pending < kConditionSets; ++pending)
      ids[ier][pending] = IdentificationOf(ier, pending);
  return ids;
}();

// IIR bits 7-6 with the FIFOs on, by chip type (8250B and 16450 have none).
constexpr std::uint8_t kFifoIdentification[4] = {0, 0, kIirFifo16550, kIirFifo16550A};

}  // namespace

UartChip::UartChip(std::uint16_t base_address, int irq_line, UartChipType chip_type,
                   SerialAttachment* host)
    : base(base_address), irq(irq_line), type(chip_type), attachment(host) {
  if (attachment) {
    const ModemLines lines = attachment->Lines();
    regs_.msr = (attachment->CanTransmit() ? kMsrCts : 0) | (lines.dsr ? kMsrDsr : 0) |
                (lines.ri ? kMsrRi : 0) | (lines.dcd ? kMsrDcd : 0);
  }
  Update();
}

bool UartChip::UsableFifo() const {
  return type == UartChipType::k16550A && regs_.fifo_enabled;
}

std::size_t UartChip::Capacity() const {
  return UsableFifo() ? kUartFifoSize : 1;
}

bool UartChip::ReceiverHasRoom() const {
  return rx_count_ < Capacity();
}

inline std::uint8_t UartChip::Lsr() const {
  return regs_.line_errors | (tx_count_ == 0 ? kLsrThrEmpty | kLsrTransmitterEmpty : 0) |
         (rx_count_ > 0 ? kLsrDataReady : 0) | (fifo_error_ ? kLsrFifoError : 0);
}

std::uint8_t UartChip::LineStatus() const {
  return Lsr();
}

void UartChip::CheckInvariants() const {
  assert(rx_count_ <= Capacity());
  assert(tx_count_ <= Capacity());
  assert(out_count_ <= out_.size());
  assert(regs_.ier <= kIerMask && regs_.mcr <= kMcrMask);
  assert((regs_.line_errors & ~kLsrErrorBits) == 0);
  assert(UsableFifo() || regs_.trigger_level == 1);
  // The latches hold only while what they say is still true.
  assert((latches_ & ~(kThrEmptyLatch | kTimeoutLatch)) == 0);
  assert(!(latches_ & kThrEmptyLatch) || tx_count_ == 0);
  assert(!(latches_ & kTimeoutLatch) || (UsableFifo() && rx_count_ > 0));
  // Transmitter empty always goes with the holding register empty.
  const std::uint8_t lsr = Lsr();
  assert(!(lsr & kLsrTransmitterEmpty) || (lsr & kLsrThrEmpty));
  // Bit 7 is set while an error byte is in the FIFO, and only with the FIFO.
  std::size_t error_bytes = 0;
  for (std::size_t i = 0; i < rx_count_; ++i)
    if (rx_errors_[(rx_head_ + i) % kUartFifoSize]) ++error_bytes;
  assert(!UsableFifo() || error_bytes == rx_error_bytes_);
  assert(!fifo_error_ || UsableFifo());
  assert(fifo_error_ || rx_error_bytes_ == 0 || !UsableFifo());
  assert(irq_gate_ == ((regs_.mcr & (kMcrOut2 | kMcrLoopback)) == kMcrOut2));
  // IIR and the IRQ line are those of the five conditions the registers
  // and latches show now, worked out here the plain way.
  unsigned pending = 0;
  if (lsr & kLsrErrorBits) pending |= kIerLineStatus;
  if (rx_count_ > 0 && rx_count_ >= regs_.trigger_level) pending |= kIerReceivedData;
  if (latches_ & kTimeoutLatch) pending |= kPendingTimeout;
  if ((latches_ & kThrEmptyLatch) && (lsr & kLsrThrEmpty)) pending |= kIerThrEmpty;
  if (regs_.msr & kMsrDeltas) pending |= kIerModemStatus;
  assert(conditions_ == RegisterConditions());
  assert(pending == (conditions_ | latches_));
  const std::uint8_t id = IdentificationOf(regs_.ier, pending);
  assert((regs_.iir & kIirIdMask) == id);
  assert((regs_.iir & kIirFifoBits) ==
         (regs_.fifo_enabled ? kFifoIdentification[static_cast<int>(type)] : 0));
  assert(regs_.irq_level ==
         (id != kIirNonePending && (regs_.mcr & (kMcrOut2 | kMcrLoopback)) == kMcrOut2));
  (void)lsr;
  (void)id;
  (void)error_bytes;
}

// The interrupt conditions the registers raise, by their IER bits: line
// status, received data, modem status. The other two pending conditions are
// the latches.
inline std::uint8_t UartChip::RegisterConditions() const {
  return static_cast<std::uint8_t>((regs_.line_errors != 0 ? kIerLineStatus : 0) |
                                   (rx_count_ >= regs_.trigger_level ? kIerReceivedData : 0) |
                                   ((regs_.msr & kMsrDeltas) != 0 ? kIerModemStatus : 0));
}

// The one place that works the conditions out from the registers, after any
// access or line event that may change them; then the identification.
inline void UartChip::Update() {
  conditions_ = RegisterConditions();
  Identify();
}

// IER picks from the pending conditions in priority order; IIR bits 7-6
// show the FIFOs as FCR set them. In loopback the OUT2 pin is held inactive
// like the other outputs (its register bit shows as DCD instead), so the
// PC's card keeps the IRQ line gated: the chip's interrupts still show in
// IIR, but none reaches the PIC. An access that changes only IER or a latch
// comes here directly: the conditions stand.
inline void UartChip::Identify() {
  const std::uint8_t id = kIdentification[regs_.ier][conditions_ | latches_];
  regs_.iir = id | iir_fifo_bits_;
  const bool level = irq_gate_ && id != kIirNonePending;
  if (level != regs_.irq_level) DriveIrq(level);
#ifndef NDEBUG
  CheckInvariants();
#endif
}

void UartChip::DriveIrq(bool level) {
  regs_.irq_level = level;
  if (irq != kUartNoIrq) PicSetIrqLevel(irq, level);
}

void UartChip::ClearReceive() {
  rx_head_ = 0;
  rx_count_ = 0;
  rx_error_bytes_ = 0;
  latches_ &= ~kTimeoutLatch;
}

// Resetting the transmitter empties it, and an empty transmitter raises its
// interrupt again, whether or not it held bytes.
void UartChip::ClearTransmit() {
  tx_head_ = 0;
  tx_count_ = 0;
  latches_ |= kThrEmptyLatch;
}

void UartChip::ReceiveByte(std::uint8_t byte, std::uint8_t errors) {
  errors &= kLsrByteErrors;
  rx_activity_ = true;
  if (!ReceiverHasRoom()) {
    regs_.line_errors |= kLsrOverrun;
    if (UsableFifo()) {
      // The character in the shift register is lost; the FIFO is kept.
      Update();
      return;
    }
    // A single holding register is overwritten by the new character.
    rx_bytes_[rx_head_] = byte;
    rx_errors_[rx_head_] = errors;
    regs_.line_errors |= errors;
    Update();
    return;
  }
  // PE, FE and BI show when the character reaches the top of the FIFO.
  if (rx_count_ == 0) regs_.line_errors |= errors;
  const std::size_t slot = (rx_head_ + rx_count_) % kUartFifoSize;
  rx_bytes_[slot] = byte;
  rx_errors_[slot] = errors;
  ++rx_count_;
  if (errors && UsableFifo()) {
    ++rx_error_bytes_;
    fifo_error_ = true;
  }
  Update();
}

void UartChip::SetModemInputs(bool cts, bool dsr, bool ri, bool dcd) {
  const std::uint8_t now =
      (cts ? kMsrCts : 0) | (dsr ? kMsrDsr : 0) | (ri ? kMsrRi : 0) | (dcd ? kMsrDcd : 0);
  const std::uint8_t changed = (now ^ regs_.msr) & kMsrLines;
  if (!changed) return;
  std::uint8_t deltas = regs_.msr & kMsrDeltas;
  if (changed & kMsrCts) deltas |= kMsrDeltaCts;
  if (changed & kMsrDsr) deltas |= kMsrDeltaDsr;
  if ((changed & kMsrRi) && !ri) deltas |= kMsrTrailingRi;
  if (changed & kMsrDcd) deltas |= kMsrDeltaDcd;
  regs_.msr = now | deltas;
  Update();
}

// CTS follows whether the host can take more bytes now.
void UartChip::RefreshHostLines() {
  if (!attachment || (regs_.mcr & kMcrLoopback)) return;
  const ModemLines host = attachment->Lines();
  SetModemInputs(attachment->CanTransmit() && out_count_ < out_.size(), host.dsr, host.ri,
                 host.dcd);
}

// In loopback RTS, DTR, OUT1 and OUT2 come back as CTS, DSR, RI and DCD.
void UartChip::LoopbackInputs() {
  const std::uint8_t mcr = regs_.mcr;
  SetModemInputs(mcr & kMcrRts, mcr & kMcrDtr, mcr & kMcrOut1, mcr & kMcrOut2);
}

// Bytes leave the holding register at once (transmission is not paced to the
// baud rate), unless the bytes on their way to the host have filled up: then
// the holding register stays full and the transmitter backs up.
void UartChip::MoveTransmitted() {
  if (tx_count_ == 0) return;
  while (tx_count_ > 0) {
    const std::uint8_t byte = tx_bytes_[tx_head_];
    if (regs_.mcr & kMcrLoopback) {
      tx_head_ = (tx_head_ + 1) % kUartFifoSize;
      --tx_count_;
      ReceiveByte(byte);
      continue;
    }
    if (out_count_ == out_.size()) HandOver();
    if (out_count_ == out_.size()) break;
    out_[out_count_++] = byte;
    tx_head_ = (tx_head_ + 1) % kUartFifoSize;
    --tx_count_;
  }
  if (tx_count_ == 0)
    latches_ |= kThrEmptyLatch;
  else
    RefreshHostLines();  // backed up: CTS drops at once, even inside a handler
}

void UartChip::HandOver() {
  if (out_count_ == 0 || !attachment) {
    if (!attachment) out_count_ = 0;  // a line to nowhere
    return;
  }
  std::size_t taken = attachment->Transmit(out_.data(), out_count_);
  if (taken < out_count_) {
    attachment->Poll();
    taken += attachment->Transmit(out_.data() + taken, out_count_ - taken);
  }
  taken = std::min(taken, out_count_);
  std::copy(out_.begin() + taken, out_.begin() + out_count_, out_.begin());
  out_count_ -= taken;
}

void UartChip::WriteFifoControl(std::uint8_t value) {
  if (type == UartChipType::k8250B || type == UartChipType::k16450) return;
  const bool enable = value & kFcrEnable;
  if (enable != regs_.fifo_enabled) {
    // Switching the FIFOs on or off empties both; without them LSR bit 7 is 0.
    ClearReceive();
    ClearTransmit();
    regs_.fifo_enabled = enable;
    fifo_error_ = false;
  }
  // The other bits are only taken with bit 0 set.
  if (enable) {
    if (value & kFcrClearReceive) ClearReceive();
    if (value & kFcrClearTransmit) ClearTransmit();
  }
  regs_.trigger_level = UsableFifo() ? kTriggerLevels[(value & kFcrTriggerMask) >> 6] : 1;
  iir_fifo_bits_ = regs_.fifo_enabled ? kFifoIdentification[static_cast<int>(type)] : kIirNoFifo;
}

void UartChip::ApplyLineFormat() {
  if (!attachment || (regs_.lcr & kLcrDlab)) return;
  const std::uint16_t divisor = regs_.divisor;
  const std::uint32_t baud = kUartDivisorClock / (divisor == 0 ? 1 : divisor);
  const std::uint8_t format = regs_.lcr & kLcrFormatMask;
  if (baud == applied_baud_ && format == applied_format_) return;
  applied_baud_ = baud;
  applied_format_ = format;
  char parity = 'N';
  if (format & kLcrParityEnable) {
    const bool even = format & kLcrEvenParity;
    if (format & kLcrStickParity)
      parity = even ? 'S' : 'M';
    else
      parity = even ? 'E' : 'O';
  }
  attachment->SetLineFormat(baud, (format & kLcrWordLengthMask) + 5, parity,
                            (format & kLcrTwoStopBits) ? 2 : 1);
}

void UartChip::WriteLineControl(std::uint8_t value) {
  const bool break_starts = (value & kLcrBreak) && !(regs_.lcr & kLcrBreak);
  regs_.lcr = value;
  if (break_starts && attachment && !(regs_.mcr & kMcrLoopback)) {
    HandOver();  // what was sent before the break goes first
    attachment->SendBreak();
  }
  ApplyLineFormat();
}

void UartChip::WriteModemControl(std::uint8_t value) {
  regs_.mcr = value & kMcrMask;
  irq_gate_ = (regs_.mcr & (kMcrOut2 | kMcrLoopback)) == kMcrOut2;
  // In loopback the outputs are held inactive and fed back to the inputs.
  const bool loop = regs_.mcr & kMcrLoopback;
  const std::uint8_t lines = loop ? 0 : regs_.mcr & (kMcrDtr | kMcrRts);
  if (attachment && lines != applied_lines_) {
    applied_lines_ = lines;
    attachment->SetOutputLines(lines & kMcrDtr, lines & kMcrRts);
  }
  if (loop) {
    LoopbackInputs();
  } else if (attachment) {
    RefreshHostLines();
  } else {
    SetModemInputs(false, false, false, false);
  }
  MoveTransmitted();
}

std::uint8_t UartChip::ReadData() {
  if (regs_.lcr & kLcrDlab) return regs_.divisor & 0xFF;
  if (rx_count_ > 0) {
    last_read_ = rx_bytes_[rx_head_];
    if (rx_errors_[rx_head_] && UsableFifo()) --rx_error_bytes_;
    rx_head_ = (rx_head_ + 1) % kUartFifoSize;
    --rx_count_;
    if (rx_count_ > 0) regs_.line_errors |= rx_errors_[rx_head_];
  }
  rx_activity_ = true;
  latches_ &= ~kTimeoutLatch;  // reading the data register ends the timeout
  Update();
  return last_read_;
}

// Reading IER, LCR, MCR and the scratch register changes nothing, so nothing
// is worked out again.
std::uint8_t UartChip::ReadIer() {
  return (regs_.lcr & kLcrDlab) ? regs_.divisor >> 8 : regs_.ier;
}

std::uint8_t UartChip::ReadIir() {
  const std::uint8_t value = regs_.iir;
  // Reading the identification while it shows transmit-empty clears it.
  if ((value & kIirIdMask) != kIirThrEmpty) return value;
  latches_ &= ~kThrEmptyLatch;
  Identify();
  return value;
}

std::uint8_t UartChip::ReadLcr() {
  return regs_.lcr;
}

std::uint8_t UartChip::ReadMcr() {
  return regs_.mcr;
}

std::uint8_t UartChip::ReadLsr() {
  // Nothing to clear, nothing to hand over: the common case changes nothing.
  if (tx_count_ == 0 && regs_.line_errors == 0 && !fifo_error_)
    return kLsrThrEmpty | kLsrTransmitterEmpty | (rx_count_ > 0 ? kLsrDataReady : 0);
  return ReadLsrChanging();
}

std::uint8_t UartChip::ReadLsrChanging() {
  // A driver waiting for the holding register gets the backed-up bytes
  // handed over meanwhile.
  if (tx_count_ > 0) MoveTransmitted();
  const std::uint8_t value = Lsr();
  regs_.line_errors = 0;
  fifo_error_ = rx_error_bytes_ > 0;
  Update();
  return value;
}

std::uint8_t UartChip::ReadMsr() {
  if (attachment) attachment->LookAtLine();  // the carrier a driver reads is current
  RefreshHostLines();
  const std::uint8_t value = regs_.msr;
  regs_.msr &= ~kMsrDeltas;
  Update();
  return value;
}

std::uint8_t UartChip::ReadScratch() {
  // The 8250B has no scratch register: the bus floats.
  return type == UartChipType::k8250B ? 0xFF : regs_.scratch;
}

void UartChip::WriteData(std::uint8_t value) {
  if (regs_.lcr & kLcrDlab) {
    regs_.divisor = (regs_.divisor & 0xFF00) | value;
    return;
  }
  // The common case: the byte goes straight on its way to the host, and the
  // holding register is empty again.
  if (tx_count_ == 0 && out_count_ < out_.size() && !(regs_.mcr & kMcrLoopback)) {
    out_[out_count_++] = value;
    latches_ |= kThrEmptyLatch;
    Identify();
    return;
  }
  WriteDataQueued(value);
}

void UartChip::WriteDataQueued(std::uint8_t value) {
  latches_ &= ~kThrEmptyLatch;  // writing the holding register ends it
  if (tx_count_ < Capacity()) {
    tx_bytes_[(tx_head_ + tx_count_) % kUartFifoSize] = value;
    ++tx_count_;
  }
  MoveTransmitted();
  Update();
}

void UartChip::WriteIer(std::uint8_t value) {
  if (regs_.lcr & kLcrDlab) {
    regs_.divisor = static_cast<std::uint16_t>((regs_.divisor & 0x00FF) | (value << 8));
  } else {
    // Switching the transmit-empty enable on while the holding register is
    // empty raises the interrupt again; drivers toggle IER to rely on it.
    const std::uint8_t pending_before = conditions_ | latches_;
    if ((regs_.ier ^ value) & kIerThrEmpty) {
      if ((value & kIerThrEmpty) && tx_count_ == 0)
        latches_ |= kThrEmptyLatch;
      else
        latches_ &= ~kThrEmptyLatch;
    }
    regs_.ier = value & kIerMask;
    // With nothing pending before or after, IIR and the IRQ line stay as they are.
    if ((pending_before | latches_) != 0) Identify();
  }
}

void UartChip::WriteFcr(std::uint8_t value) {
  WriteFifoControl(value);
  Update();
}

void UartChip::WriteLcr(std::uint8_t value) {
  WriteLineControl(value);
  Update();
}

void UartChip::WriteMcr(std::uint8_t value) {
  WriteModemControl(value);
  Update();
}

void UartChip::WriteScratch(std::uint8_t value) {
  if (type != UartChipType::k8250B) regs_.scratch = value;
}

// LSR and MSR writes are for factory testing only.
void UartChip::WriteIgnored(std::uint8_t) {}

template <std::uint8_t (UartChip::*Read)()>
std::uint8_t UartChip::ReadRegister(IoDevice* device, std::uint16_t) {
  return (static_cast<UartChip*>(device)->*Read)();
}

template <void (UartChip::*Write)(std::uint8_t)>
void UartChip::WriteRegister(IoDevice* device, std::uint16_t, std::uint8_t value) {
  (static_cast<UartChip*>(device)->*Write)(value);
}

// The bus calls the register's own functions, indexed by offset.
const PortHandlers UartChip::kRegisterHandlers[kUartRegisterCount] = {
    {ReadRegister<&UartChip::ReadData>, WriteRegister<&UartChip::WriteData>},
    {ReadRegister<&UartChip::ReadIer>, WriteRegister<&UartChip::WriteIer>},
    {ReadRegister<&UartChip::ReadIir>, WriteRegister<&UartChip::WriteFcr>},
    {ReadRegister<&UartChip::ReadLcr>, WriteRegister<&UartChip::WriteLcr>},
    {ReadRegister<&UartChip::ReadMcr>, WriteRegister<&UartChip::WriteMcr>},
    {ReadRegister<&UartChip::ReadLsr>, WriteRegister<&UartChip::WriteIgnored>},
    {ReadRegister<&UartChip::ReadMsr>, WriteRegister<&UartChip::WriteIgnored>},
    {ReadRegister<&UartChip::ReadScratch>, WriteRegister<&UartChip::WriteScratch>},
};

PortHandlers UartChip::HandlersFor(std::uint16_t port) {
  const std::uint16_t offset = port - base;
  if (offset >= kUartRegisterCount) return IoDevice::HandlersFor(port);
  return kRegisterHandlers[offset];
}

void UartChip::Poll() {
  if (attachment) {
    // Platform calls come at every port access; the host is looked at fully
    // on every few of them, and at once where output backs up or input flows.
    const bool full_look = ++polls_ % kUartHostLookInterval == 0;
    if (tx_count_ > 0 || out_count_ == out_.size() ||
        (out_count_ > 0 && (full_look || out_count_ >= kHandOverAt))) {
      HandOver();
      if (tx_count_ > 0) {
        MoveTransmitted();
        Update();
      }
    }
    if (full_look) RefreshHostLines();
    // Received bytes are offered only while they fit, and only while RTS
    // lets the remote side send, so none is lost at the FIFO's edge.
    if (!(regs_.mcr & kMcrLoopback) && (regs_.mcr & kMcrRts) && ReceiverHasRoom() &&
        (host_had_bytes_ || full_look)) {
      std::uint8_t buffer[kUartFifoSize];
      const std::size_t room = Capacity() - rx_count_;
      host_had_bytes_ = attachment->ReceiveWaiting() > 0;
      if (host_had_bytes_) {
        const std::size_t got = std::min(attachment->Receive(buffer, room), room);
        for (std::size_t i = 0; i < got; ++i) ReceiveByte(buffer[i]);
      }
    }
  }
  // The 16550A's character timeout: bytes wait below the trigger level and
  // nothing arrived or was read since the last look.
  if (UsableFifo() && rx_count_ > 0 && !rx_activity_ && !(latches_ & kTimeoutLatch)) {
    latches_ |= kTimeoutLatch;
    Identify();
  }
  rx_activity_ = false;
}
