// The emulated 8250-family UART. Every register access and line event ends in
// Update(), the one place that works out the interrupt identification in the
// chip's priority order and drives the IRQ line: some condition pending AND
// its enable bit AND OUT2 (the PC's serial card gates the IRQ through OUT2).
#include "platform/pc/uart_chip.h"

#include <algorithm>
#include <cassert>

#include "platform/pc/pic.h"

namespace {

constexpr std::uint8_t kTriggerLevels[4] = {1, 4, 8, 14};
constexpr std::uint32_t kDivisorClock = 115200;
constexpr std::size_t kHandOverAt = 1024;

// The 16550A's character timeout among the pending conditions (the others
// are kept as the IER bit that enables each); it needs the received-data
// enable.
constexpr std::uint8_t kPendingTimeout = 0x10;

constexpr std::size_t kConditionSets = 32;

// The identification shown for IER and the pending conditions, in the chip's
// priority order: line status, received data, character timeout (under the
// received-data enable), transmit holding register empty, modem status.
constexpr auto kIdentification = [] {
  std::array<std::array<std::uint8_t, kConditionSets>, kIerMask + 1> ids{};
  for (unsigned ier = 0; ier <= kIerMask; ++ier) {
    const unsigned enables = ier | ((ier & kIerReceivedData) != 0 ? kPendingTimeout : 0);
    for (unsigned pending = 0; pending < kConditionSets; ++pending) {
      const unsigned enabled = pending & enables;
      std::uint8_t& id = ids[ier][pending];
      if (enabled & kIerLineStatus)
        id = kIirLineStatus;
      else if (enabled & kIerReceivedData)
        id = kIirReceivedData;
      else if (enabled & kPendingTimeout)
        id = kIirTimeout;
      else if (enabled & kIerThrEmpty)
        id = kIirThrEmpty;
      else if (enabled & kIerModemStatus)
        id = kIirModemStatus;
      else
        id = kIirNonePending;
    }
  }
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
    msr = (attachment->CanTransmit() ? kMsrCts : 0) | (lines.dsr ? kMsrDsr : 0) |
          (lines.ri ? kMsrRi : 0) | (lines.dcd ? kMsrDcd : 0);
  }
  NoteModemDeltas();
  Update();
}

bool UartChip::UsableFifo() const {
  return type == UartChipType::k16550A && fifo_enabled;
}

std::size_t UartChip::Capacity() const {
  return UsableFifo() ? kUartFifoSize : 1;
}

bool UartChip::ReceiverHasRoom() const {
  return rx_count < Capacity();
}

inline std::uint8_t UartChip::Lsr() const {
  std::uint8_t lsr = line_errors | (tx_count == 0 ? kLsrThrEmpty | kLsrTransmitterEmpty : 0);
  if (rx_count == 0) return lsr;
  lsr |= kLsrDataReady;
  if (UsableFifo()) {
    for (std::size_t i = 0; i < rx_count; ++i)
      if (rx_errors[(rx_head + i) % kUartFifoSize]) lsr |= kLsrFifoError;
  }
  return lsr;
}

std::uint8_t UartChip::LineStatus() const {
  return Lsr();
}

void UartChip::CheckInvariants() const {
  assert(rx_count <= Capacity());
  assert(tx_count <= Capacity());
  assert(out_count <= out.size());
  // The transmit-empty interrupt is only ever pending with nothing to send.
  assert(!ThrEmptyPending() || tx_count == 0);
  // Transmitter empty always goes with the holding register empty.
  const std::uint8_t lsr = LineStatus();
  assert(!(lsr & kLsrTransmitterEmpty) || (lsr & kLsrThrEmpty));
  assert(!(lsr & kLsrTransmitterEmpty) || tx_count == 0);
  assert(!TimeoutPending() || rx_count > 0);
  (void)lsr;
  // The conditions kept along the way are those the registers show.
  assert(Pending(kIerLineStatus) == ((line_errors & kLsrErrorBits) != 0));
  assert(Pending(kIerReceivedData) == (rx_count >= rx_trigger_));
  assert(Pending(kIerModemStatus) == ((msr & kMsrDeltas) != 0));
  assert(ier <= kIerMask && pending_ < kConditionSets);
}

void UartChip::SetPending(std::uint8_t condition, bool pending) {
  pending_ = pending ? pending_ | condition : pending_ & ~condition;
}

void UartChip::NoteLineErrors() {
  SetPending(kIerLineStatus, (line_errors & kLsrErrorBits) != 0);
}

void UartChip::NoteReceiveCount() {
  SetPending(kIerReceivedData, rx_count >= rx_trigger_);
}

void UartChip::NoteModemDeltas() {
  SetPending(kIerModemStatus, (msr & kMsrDeltas) != 0);
}

bool UartChip::ThrEmptyPending() const {
  return Pending(kIerThrEmpty);
}

bool UartChip::TimeoutPending() const {
  return Pending(kPendingTimeout);
}

inline void UartChip::Update() {
  // Every access ends here. The pending conditions are kept as they change,
  // so what is left is to let IER pick from them in priority order.
  const std::uint8_t id = kIdentification[ier][pending_];
  iir = id | iir_fifo_bits_;
#ifndef NDEBUG
  CheckInvariants();
#endif

  const bool level = id != kIirNonePending && (mcr & kMcrOut2);
  if (level != irq_level) {
    irq_level = level;
    if (irq != kUartNoIrq) PicSetIrqLevel(irq, level);
  }
}

void UartChip::ClearReceive() {
  rx_head = 0;
  rx_count = 0;
  SetPending(kPendingTimeout, false);
  NoteReceiveCount();
}

void UartChip::ClearTransmit() {
  if (tx_count > 0) SetPending(kIerThrEmpty, true);
  tx_head = 0;
  tx_count = 0;
}

void UartChip::ReceiveByte(std::uint8_t byte, std::uint8_t errors) {
  errors &= kLsrByteErrors;
  rx_activity = true;
  if (!ReceiverHasRoom()) {
    // The character in the shift register is lost; the FIFO is kept.
    line_errors |= kLsrOverrun;
    NoteLineErrors();
    Update();
    return;
  }
  // PE, FE and BI show when the character reaches the top of the FIFO.
  if (rx_count == 0) line_errors |= errors;
  const std::size_t slot = (rx_head + rx_count) % kUartFifoSize;
  rx_bytes[slot] = byte;
  rx_errors[slot] = errors;
  ++rx_count;
  NoteLineErrors();
  NoteReceiveCount();
  Update();
}

void UartChip::SetModemInputs(bool cts, bool dsr, bool ri, bool dcd) {
  const std::uint8_t now =
      (cts ? kMsrCts : 0) | (dsr ? kMsrDsr : 0) | (ri ? kMsrRi : 0) | (dcd ? kMsrDcd : 0);
  const std::uint8_t changed = (now ^ msr) & kMsrLines;
  if (!changed) return;
  std::uint8_t deltas = msr & kMsrDeltas;
  if (changed & kMsrCts) deltas |= kMsrDeltaCts;
  if (changed & kMsrDsr) deltas |= kMsrDeltaDsr;
  if ((changed & kMsrRi) && !ri) deltas |= kMsrTrailingRi;
  if (changed & kMsrDcd) deltas |= kMsrDeltaDcd;
  msr = now | deltas;
  NoteModemDeltas();
  Update();
}

// CTS follows whether the host can take more bytes now.
void UartChip::RefreshHostLines() {
  if (!attachment || (mcr & kMcrLoopback)) return;
  const ModemLines host = attachment->Lines();
  SetModemInputs(attachment->CanTransmit() && out_count < out.size(), host.dsr, host.ri, host.dcd);
}

void UartChip::LoopbackInputs() {
  SetModemInputs(mcr & kMcrRts, mcr & kMcrDtr, mcr & kMcrOut1, mcr & kMcrOut2);
}

// Bytes leave the holding register at once (transmission is not paced to the
// baud rate), unless the bytes on their way to the host have filled up: then
// the holding register stays full and the transmitter backs up.
void UartChip::MoveTransmitted() {
  if (tx_count == 0) return;
  while (tx_count > 0) {
    const std::uint8_t byte = tx_bytes[tx_head];
    if (mcr & kMcrLoopback) {
      tx_head = (tx_head + 1) % kUartFifoSize;
      --tx_count;
      ReceiveByte(byte);
      continue;
    }
    if (out_count == out.size()) HandOver();
    if (out_count == out.size()) break;
    out[out_count++] = byte;
    tx_head = (tx_head + 1) % kUartFifoSize;
    --tx_count;
  }
  if (tx_count == 0)
    SetPending(kIerThrEmpty, true);
  else
    RefreshHostLines();  // backed up: CTS drops at once, even inside a handler
}

void UartChip::HandOver() {
  if (out_count == 0 || !attachment) {
    if (!attachment) out_count = 0;  // a line to nowhere
    return;
  }
  std::size_t taken = attachment->Transmit(out.data(), out_count);
  if (taken < out_count) {
    attachment->Poll();
    taken += attachment->Transmit(out.data() + taken, out_count - taken);
  }
  taken = std::min(taken, out_count);
  std::copy(out.begin() + taken, out.begin() + out_count, out.begin());
  out_count -= taken;
}

void UartChip::WriteFifoControl(std::uint8_t value) {
  if (type == UartChipType::k8250B || type == UartChipType::k16450) return;
  const bool enable = value & kFcrEnable;
  if (enable != fifo_enabled) {
    // Switching the FIFOs on or off empties both.
    ClearReceive();
    ClearTransmit();
    fifo_enabled = enable;
  }
  // The other bits are only taken with bit 0 set.
  if (enable) {
    fifo_trigger = kTriggerLevels[(value & kFcrTriggerMask) >> 6];
    if (value & kFcrClearReceive) ClearReceive();
    if (value & kFcrClearTransmit) ClearTransmit();
  }
  rx_trigger_ = UsableFifo() ? fifo_trigger : 1;
  iir_fifo_bits_ = fifo_enabled ? kFifoIdentification[static_cast<int>(type)] : 0;
  NoteReceiveCount();
}

void UartChip::ApplyLineFormat() {
  if (!attachment || (lcr & kLcrDlab)) return;
  const std::uint32_t baud = kDivisorClock / (divisor == 0 ? 1 : divisor);
  const std::uint8_t format = lcr & kLcrFormatMask;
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
  const bool break_starts = (value & kLcrBreak) && !(lcr & kLcrBreak);
  lcr = value;
  if (break_starts && attachment && !(mcr & kMcrLoopback)) {
    HandOver();  // what was sent before the break goes first
    attachment->SendBreak();
  }
  ApplyLineFormat();
}

void UartChip::WriteModemControl(std::uint8_t value) {
  mcr = value & kMcrMask;
  // In loopback the outputs are held inactive and fed back to the inputs.
  const bool loop = mcr & kMcrLoopback;
  const std::uint8_t lines = loop ? 0 : mcr & (kMcrDtr | kMcrRts);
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
  if (lcr & kLcrDlab) return divisor & 0xFF;
  if (rx_count > 0) {
    last_read = rx_bytes[rx_head];
    rx_head = (rx_head + 1) % kUartFifoSize;
    --rx_count;
    if (rx_count > 0) line_errors |= rx_errors[rx_head];
    NoteLineErrors();
    NoteReceiveCount();
  }
  rx_activity = true;
  SetPending(kPendingTimeout, false);
  Update();
  return last_read;
}

// Reading IER, LCR, MCR and the scratch register changes nothing, so nothing
// is worked out again.
std::uint8_t UartChip::ReadIer() {
  return (lcr & kLcrDlab) ? divisor >> 8 : ier;
}

std::uint8_t UartChip::ReadIir() {
  const std::uint8_t value = iir;
  // Reading the identification while it shows transmit-empty clears it.
  if ((iir & kIirIdMask) != kIirThrEmpty) return value;
  SetPending(kIerThrEmpty, false);
  Update();
  return value;
}

std::uint8_t UartChip::ReadLcr() {
  return lcr;
}

std::uint8_t UartChip::ReadMcr() {
  return mcr;
}

std::uint8_t UartChip::ReadLsr() {
  // A driver waiting for the holding register gets the backed-up bytes
  // handed over meanwhile.
  if (tx_count > 0) {
    MoveTransmitted();
  } else if (line_errors == 0) {
    return Lsr();  // nothing to clear: nothing changes
  }
  const std::uint8_t value = Lsr();
  line_errors = 0;
  NoteLineErrors();
  Update();
  return value;
}

std::uint8_t UartChip::ReadMsr() {
  if (attachment) attachment->LookAtLine();  // the carrier a driver reads is current
  RefreshHostLines();
  const std::uint8_t value = msr;
  msr &= ~kMsrDeltas;
  NoteModemDeltas();
  Update();
  return value;
}

std::uint8_t UartChip::ReadScratch() {
  // The 8250B has no scratch register: the bus floats.
  return type == UartChipType::k8250B ? 0xFF : scratch;
}

void UartChip::WriteData(std::uint8_t value) {
  if (lcr & kLcrDlab) {
    divisor = (divisor & 0xFF00) | value;
  } else {
    SetPending(kIerThrEmpty, false);
    if (tx_count < Capacity()) {
      tx_bytes[(tx_head + tx_count) % kUartFifoSize] = value;
      ++tx_count;
    }
    MoveTransmitted();
  }
  Update();
}

void UartChip::WriteIer(std::uint8_t value) {
  if (lcr & kLcrDlab) {
    divisor = static_cast<std::uint16_t>((divisor & 0x00FF) | (value << 8));
  } else {
    // Switching the transmit-empty enable on while the holding register is
    // empty raises the interrupt again; drivers toggle IER to rely on it.
    if ((ier ^ value) & kIerThrEmpty)
      SetPending(kIerThrEmpty, (value & kIerThrEmpty) && tx_count == 0);
    ier = value & kIerMask;
  }
  Update();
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
  if (type != UartChipType::k8250B) scratch = value;
}

// LSR and MSR writes are for factory testing only.
void UartChip::WriteIgnored(std::uint8_t) {}

namespace {

template <std::uint8_t (UartChip::*Read)()>
std::uint8_t ReadRegister(IoDevice* device, std::uint16_t) {
  return (static_cast<UartChip*>(device)->*Read)();
}

template <void (UartChip::*Write)(std::uint8_t)>
void WriteRegister(IoDevice* device, std::uint16_t, std::uint8_t value) {
  (static_cast<UartChip*>(device)->*Write)(value);
}

// The bus calls the register's own functions, indexed by offset.
constexpr PortHandlers kRegisterHandlers[kUartRegisterCount] = {
    {ReadRegister<&UartChip::ReadData>, WriteRegister<&UartChip::WriteData>},
    {ReadRegister<&UartChip::ReadIer>, WriteRegister<&UartChip::WriteIer>},
    {ReadRegister<&UartChip::ReadIir>, WriteRegister<&UartChip::WriteFcr>},
    {ReadRegister<&UartChip::ReadLcr>, WriteRegister<&UartChip::WriteLcr>},
    {ReadRegister<&UartChip::ReadMcr>, WriteRegister<&UartChip::WriteMcr>},
    {ReadRegister<&UartChip::ReadLsr>, WriteRegister<&UartChip::WriteIgnored>},
    {ReadRegister<&UartChip::ReadMsr>, WriteRegister<&UartChip::WriteIgnored>},
    {ReadRegister<&UartChip::ReadScratch>, WriteRegister<&UartChip::WriteScratch>},
};

}  // namespace

PortHandlers UartChip::HandlersFor(std::uint16_t port) {
  const std::uint16_t offset = port - base;
  if (offset >= kUartRegisterCount) return IoDevice::HandlersFor(port);
  return kRegisterHandlers[offset];
}

std::uint8_t UartChip::In(std::uint16_t port) {
  const std::uint16_t offset = port - base;
  if (offset >= kUartRegisterCount) return 0xFF;
  return kRegisterHandlers[offset].read(this, port);
}

void UartChip::Out(std::uint16_t port, std::uint8_t value) {
  const std::uint16_t offset = port - base;
  if (offset < kUartRegisterCount) kRegisterHandlers[offset].write(this, port, value);
}

void UartChip::Poll() {
  if (attachment) {
    // Platform calls come at every port access; the host is looked at fully
    // on every few of them, and at once where output backs up or input flows.
    const bool full_look = ++polls_ % kUartHostLookInterval == 0;
    if (tx_count > 0 || out_count == out.size() ||
        (out_count > 0 && (full_look || out_count >= kHandOverAt))) {
      HandOver();
      if (tx_count > 0) {
        MoveTransmitted();
        Update();
      }
    }
    if (full_look) RefreshHostLines();
    // Received bytes are offered only while they fit, and only while RTS
    // lets the remote side send, so none is lost at the FIFO's edge.
    if (!(mcr & kMcrLoopback) && (mcr & kMcrRts) && ReceiverHasRoom() &&
        (host_had_bytes_ || full_look)) {
      std::uint8_t buffer[kUartFifoSize];
      const std::size_t room = Capacity() - rx_count;
      host_had_bytes_ = attachment->ReceiveWaiting() > 0;
      if (host_had_bytes_) {
        const std::size_t got = std::min(attachment->Receive(buffer, room), room);
        for (std::size_t i = 0; i < got; ++i) ReceiveByte(buffer[i]);
      }
    }
  }
  // The 16550A's character timeout: bytes wait below the trigger level and
  // nothing arrived or was read since the last look.
  if (UsableFifo() && rx_count > 0 && !rx_activity && !TimeoutPending()) {
    SetPending(kPendingTimeout, true);
    Update();
  }
  rx_activity = false;
}
