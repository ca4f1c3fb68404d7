// The UART driver up to the moment bytes flow: the per-port address tables
// and the COM3/COM4 choice, chip identification and FIFO set-up, saving and
// restoring the chip, opening and closing a port, line format, modem control
// lines and switching the port's interrupts on and off.
#include "port/uart_driver.h"

#include "console/memory_blocks.h"
#include "port/stub_driver.h"

using namespace uart_io;

// The three tables run in parallel and are indexed from 0, so entries 2 and 3 are COM3 and COM4.
// PortOpen copies an entry into the port record, and PortActivate reads the IRQ again from here.
std::uint16_t UartBaseTable[kComPortCount];
std::uint8_t UartIrqTable[kComPortCount];
std::uint8_t UartVectorTable[kComPortCount];
// 0 selects the PS/2 addresses for COM3 and COM4, 1 the AT addresses, 2 lets the machine check
// decide; with any other value the table entries are left as they stand.
std::uint8_t Com34AddressMode;
// Slots 1 to 8 are used and entry 0 is not. A slot number picks the port's interrupt entry
// routine, so no two open ports may share one.
bool InterruptSlotInUse[9];

namespace {

constexpr std::uint8_t kCom34ByMachine = 2;

std::uint8_t VectorOfIrq(std::uint8_t irq) {
  return static_cast<std::uint8_t>(irq < 8 ? kPic1VectorBase + irq : kPic2VectorBase + irq - 8);
}

constexpr std::uint16_t kMinBufferSize = 10;
constexpr std::uint16_t kMaxBufferSize = 65521;
constexpr std::int32_t kMinBaud = 10;
constexpr std::int32_t kMaxBaud = 115200;
constexpr int kTransmitterEmptyPolls = 30000;
constexpr std::uint8_t kHighestIrq = 15;
constexpr std::uint8_t kScratchPattern = 0xF0;

// Line control bits of the parity codes none, odd, even, mark and space.
constexpr std::uint8_t kParityBits[5] = {
    0,
    kLcrParityEnable,
    kLcrParityEnable | kLcrEvenParity,
    kLcrParityEnable | kLcrStickParity,
    kLcrParityEnable | kLcrEvenParity | kLcrStickParity,
};
constexpr std::uint8_t kStopBitsBits[2] = {0, kLcrTwoStopBits};
constexpr int kParityShift = 3;
// Line control bits 5-3 back to the parity code: odd, even, mark, space.
constexpr std::uint8_t kParityFromLineControl[8] = {0, 1, 0, 2, 0, 3, 0, 4};

// Reading these clears what the chip had pending from before.
void ReadPendingRegisters(std::uint16_t base) {
  // The order of reads does not matter to the callers, which discard the values: the first drops
  // error and break flags, the second the modem change bits, the third a received byte, the last a
  // pending transmitter interrupt.
  In(base, kUartLsr);
  In(base, kUartMsr);
  In(base, kUartData);
  In(base, kUartIirFcr);
}

bool IrqOnSecondController(std::uint8_t irq) {
  return irq >= 8;
}

std::uint8_t IrqMaskPort(std::uint8_t irq) {
  return IrqOnSecondController(irq) ? kPic2Data : kPic1Data;
}

// The bit is counted within the controller that owns the IRQ: IRQ 4 gives 10h, IRQ 10 gives bit 2,
// which is 04h.
std::uint8_t IrqMaskBit(std::uint8_t irq) {
  return static_cast<std::uint8_t>(1u << (IrqOnSecondController(irq) ? irq - 8 : irq));
}

// Runs at each open of COM3 or COM4 and overwrites all three table entries of that port, unless
// the mode is outside 0 to 2.
void ApplyCom34AddressMode(std::uint8_t index) {
  bool ps2 = false;
  switch (Com34AddressMode) {
    case 0:
      ps2 = true;
      break;
    case 1:
      ps2 = false;
      break;
    case kCom34ByMachine:
      ps2 = MachineIsPs2Class();
      break;
    default:
      return;
  }
  const ComPortPlace place = ComPlace(index, ps2);
  UartBaseTable[index] = place.base;
  UartIrqTable[index] = place.irq;
  UartVectorTable[index] = VectorOfIrq(place.irq);
}

// A null start pointer means the ring was never allocated, so a half-built record can be passed.
// The recorded size must be the one used for allocation, because ReleaseBlock is given it.
void ReleaseRings(PortRecord* port) {
  if (port->ReceiveStart) {
    void* block = port->ReceiveStart;
    ReleaseBlock(block, port->ReceiveSize);
    port->ReceiveStart = nullptr;
  }
  if (port->TransmitStart) {
    void* block = port->TransmitStart;
    ReleaseBlock(block, port->TransmitSize);
    port->TransmitStart = nullptr;
  }
}

// The rings go first because their pointers live in the record. The registry is not touched, so a
// registered port must go through Unregister before this.
void ReleaseRecord(PortRecord*& port) {
  ReleaseRings(port);
  DeletePortRecord(port);
  port = nullptr;
}

// A record that was never registered has both indices at 0 and passes through unchanged. The
// pointer comparison keeps an entry that now belongs to another port.
void Unregister(PortRecord* port) {
  if (port->InterruptSlot >= 1 && port->InterruptSlot <= 8)
    InterruptSlotInUse[port->InterruptSlot] = false;
  if (port->RegistryIndex >= 1 && port->RegistryIndex <= kPortRegistrySize &&
      PortRegistry[port->RegistryIndex] == port)
    PortRegistry[port->RegistryIndex] = nullptr;
}

// Nothing is written until both a registry entry and an interrupt slot are found, so a false
// answer needs no undoing. The registry has 36 entries but there are 8 slots, so a ninth UART port
// is refused.
bool Register(PortRecord* port) {
  int index = 1;
  while (index <= kPortRegistrySize && PortRegistry[index] != nullptr) ++index;
  if (index > kPortRegistrySize) return false;
  int slot = 1;
  while (slot <= 8 && InterruptSlotInUse[slot]) ++slot;
  if (slot > 8) return false;
  InterruptSlotInUse[slot] = true;
  port->RegistryIndex = static_cast<std::uint8_t>(index);
  port->InterruptSlot = static_cast<std::uint8_t>(slot);
  PortRegistry[index] = port;
  return true;
}

// The rings of a record just registered, empty.
void InitialiseRings(PortRecord* port, std::uint16_t receive_size, std::uint16_t transmit_size) {
  // The end pointers lie one past the last byte. The counts are already 0 from NewPortRecord.
  port->ReceiveSize = receive_size;
  port->TransmitSize = transmit_size;
  port->ReceiveHead = port->ReceiveTail = port->ReceiveStart;
  port->ReceiveEnd = port->ReceiveStart + receive_size;
  port->TransmitHead = port->TransmitTail = port->TransmitStart;
  port->TransmitEnd = port->TransmitStart + transmit_size;
}

// The vector is found through the base address because the chip routines have no port record. A
// base that is in no table entry changes nothing.
void SetVectorsOfBase(std::uint16_t base, InterruptHandler handler) {
  for (int index = 0; index < kComPortCount; ++index)
    if (UartBaseTable[index] == base) SetIntVec(UartVectorTable[index], handler);
}

}  // namespace

// Also forgets which interrupt slots are taken: with a UART port still open, its slot would be
// handed out a second time.
void ResetUartDriverTables() {
  for (int index = 0; index < kComPortCount; ++index) {
    UartBaseTable[index] = kAtComPlaces[index].base;
    UartIrqTable[index] = kAtComPlaces[index].irq;
    UartVectorTable[index] = VectorOfIrq(kAtComPlaces[index].irq);
  }
  Com34AddressMode = kCom34ByMachine;
  for (bool& in_use : InterruptSlotInUse) in_use = false;
}

// ---- Chip routines -------------------------------------------------------

bool UartLooksPresent(std::uint16_t base) {
  // Bits that read 0 on every 8250-family chip.
  return (In(base, kUartIer) & ~kIerMask) == 0 && (In(base, kUartIirFcr) & kIirReservedBits) == 0 &&
         (In(base, kUartMcr) & ~kMcrMask) == 0;
}

// Tells a real register from a bus that answers with fixed bits: a written 0 must read back as 0.
// The old value is put back whatever the result.
bool UartIerTest(std::uint16_t base) {
  const std::uint8_t saved = In(base, kUartIer);
  Out(base, kUartIer, 0);
  const std::uint8_t read_back = In(base, kUartIer);
  Out(base, kUartIer, saved);
  return read_back == 0;
}

// Tells the chips apart by what they lack: no scratch register means an 8250B, and the FIFO bits
// seen after an enable attempt separate the rest. Pass probe as false only when a chip is known to
// be there. A FIFO that was already on stays on, but is left with the 14-byte trigger setting.
std::uint8_t UartIdentify(std::uint16_t base, bool probe) {
  if (probe && (!UartLooksPresent(base) || !UartIerTest(base))) return kNoUart;
  const std::uint8_t saved_scratch = In(base, kUartScratch);
  Out(base, kUartScratch, kScratchPattern);
  if (In(base, kUartScratch) != kScratchPattern) return kUart8250B;
  Out(base, kUartScratch, saved_scratch);

  // This address reads as interrupt identification and writes as FIFO control, so the earlier FIFO
  // state must be read before the trial write.
  const std::uint8_t old_iir = In(base, kUartIirFcr);
  Out(base, kUartIirFcr, kFifoTrigger14);
  const std::uint8_t new_iir = In(base, kUartIirFcr);
  if ((old_iir & kIirFifoBits) != kIirFifoBits) {
    // A FIFO that was off is switched off again.
    Out(base, kUartIirFcr, kFifoTrigger1);
    Out(base, kUartIirFcr, kFifoOff);
  }
  switch (new_iir & kIirFifoBits) {
    case kIirNoFifo:
      return kUart16450;
    case kIirFifo16550:
      return kUart16550;
    case kIirFifoBits:
      return kUart16550A;
    default:
      // Pattern 01 belongs to no known chip; without a usable FIFO it is
      // served like a 16450.
      return kUart16450;
  }
}

// The chip has only the trigger levels 1, 4, 8 and 14, so a request is rounded down: 10 gives 8,
// 20 gives 14. Anything below 4, including 0, gives 1. The trigger is ignored when enable is
// false.
void UartSetFifo(std::uint16_t base, bool enable, std::uint8_t trigger) {
  Out(base, kUartIirFcr, kFifoTrigger1);
  if (!enable) {
    Out(base, kUartIirFcr, kFifoOff);
    return;
  }
  std::uint8_t value = kFifoTrigger14;
  if (trigger < 4)
    value = kFifoTrigger1;
  else if (trigger < 8)
    value = kFifoTrigger4;
  else if (trigger < 14)
    value = kFifoTrigger8;
  Out(base, kUartIirFcr, value);
}

// Both FIFO bits must be set, so a plain 16550, which shows only one of them, answers false. The
// read can also clear a pending transmitter interrupt.
bool UartFifoEnabled(std::uint16_t base) {
  return (In(base, kUartIirFcr) & kIirFifoBits) == kIirFifoBits;
}

// Fields that do not apply keep their old contents: FifoState on a chip other than a 16550A, and
// Vector when no table entry has this base.
void UartSaveState(std::uint16_t base, SavedUartState& state) {
  state.InterruptEnable = In(base, kUartIer);
  state.ModemControl = In(base, kUartMcr);
  state.LineControl = In(base, kUartLcr);
  {
    // While the divisor latch bit is set, the data and interrupt enable addresses reach the
    // divisor instead. An interrupt handler running in that window would take a divisor byte for
    // received data.
    InterruptsOff off;
    Out(base, kUartLcr, state.LineControl | kLcrDlab);
    state.DivisorLow = In(base, kUartData);
    state.DivisorHigh = In(base, kUartIer);
    Out(base, kUartLcr, state.LineControl);
  }
  // Reading after UartIdentify still shows the state found, because that routine switches a FIFO
  // that was off back off.
  if (UartIdentify(base, false) == kUart16550A) state.FifoState = In(base, kUartIirFcr);
  for (int index = 0; index < kComPortCount; ++index)
    if (UartBaseTable[index] == base) state.Vector = GetIntVec(UartVectorTable[index]);
}

// PortClose masks the IRQ through PortDeactivate before it calls this, so the vector can be put
// back last.
void UartRestoreState(std::uint16_t base, const SavedUartState& state) {
  Out(base, kUartIer, state.InterruptEnable);
  Out(base, kUartMcr, state.ModemControl);
  {
    InterruptsOff off;
    Out(base, kUartLcr, state.LineControl | kLcrDlab);
    Out(base, kUartData, state.DivisorLow);
    Out(base, kUartIer, state.DivisorHigh);
    Out(base, kUartLcr, state.LineControl);
  }
  if (UartIdentify(base, false) == kUart16550A) {
    // The saved bits tell only whether the FIFO was on, not its trigger level, so a fixed level of
    // 8 is used.
    if ((state.FifoState & kIirFifoBits) == kIirFifoBits)
      UartSetFifo(base, true, 8);
    else
      UartSetFifo(base, false, 0);
  }
  SetVectorsOfBase(base, state.Vector);
}

// ---- Port operations -----------------------------------------------------

namespace uart_driver {

// A zero argument means keep or derive. IRQ 5 with vector 0 gets VectorOfIrq(5); vector
// kPic2VectorBase + 2 with IRQ 0 gets IRQ 10. If both are given they are stored as they are,
// without checking that they match. A vector outside both controllers' ranges becomes IRQ FFh and
// is refused below.
void PortSetDefaults(std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                     std::uint8_t vector) {
  PortStatus = kPortOk;
  // Tables have eight entries; an IRQ must belong to one of the two 8259s.
  std::uint8_t new_irq = irq;
  std::uint8_t new_vector = vector;
  if (irq != 0 && vector == 0) new_vector = VectorOfIrq(irq);
  if (vector != 0 && irq == 0) {
    const int derived =
        vector <= kPic1VectorBase + 7 ? vector - kPic1VectorBase : vector - kPic2VectorBase + 8;
    new_irq = derived >= 0 && derived <= kHighestIrq ? static_cast<std::uint8_t>(derived) : 0xFF;
  }
  // Tested before the first table write, so a refused call leaves the old settings whole.
  if (index >= kComPortCount || ((irq != 0 || vector != 0) && new_irq > kHighestIrq)) {
    PortStatus = kPortBadArgument;  // no port to report through
    return;
  }
  if (base != 0) UartBaseTable[index] = base;
  if (irq != 0 || vector != 0) {
    UartIrqTable[index] = new_irq;
    UartVectorTable[index] = new_vector;
  }
  // Mode 3 stops ApplyCom34AddressMode from replacing these values at the next open. The mode is
  // shared, so setting one of COM3 and COM4 freezes the table entries of both.
  if (index == 2 || index == 3) Com34AddressMode = 3;
}

// The caller's variable stays null until the last step, and each failure after the allocation
// releases what was built so far. Errors go straight into PortStatus, since no caller could have
// set an error hook on the new record yet. On success the port keeps the baud rate and format the
// chip already had.
void PortOpen(PortRecord*& port, std::uint8_t index, std::uint16_t receive_size,
              std::uint16_t transmit_size) {
  PortStatus = kPortOk;
  port = nullptr;
  if (!InRange(receive_size, kMinBufferSize, kMaxBufferSize) ||
      !InRange(transmit_size, kMinBufferSize, kMaxBufferSize)) {
    PortStatus = kPortBadBufferSize;
    return;
  }
  if (index >= kComPortCount) {
    PortStatus = kPortNoUart;
    return;
  }
  PortRecord* record = NewPortRecord(PortClose, DefaultPortOptions, true);
  if (record == nullptr) {
    PortStatus = kPortNoMemory;
    return;
  }
  void* receive = nullptr;
  void* transmit = nullptr;
  if (!AllocateBlock(receive, receive_size)) {
    ReleaseRecord(record);
    PortStatus = kPortNoMemory;
    return;
  }
  // Stored at once so that ReleaseRecord can free this ring if the next allocation fails.
  record->ReceiveStart = static_cast<std::uint8_t*>(receive);
  record->ReceiveSize = receive_size;
  if (!AllocateBlock(transmit, transmit_size)) {
    ReleaseRecord(record);
    PortStatus = kPortNoMemory;
    return;
  }
  record->TransmitStart = static_cast<std::uint8_t*>(transmit);
  record->TransmitSize = transmit_size;

  // Must come before the tables are read, because it may rewrite this port's base, IRQ and vector.
  if (index == 2 || index == 3) ApplyCom34AddressMode(index);
  record->BaseAddress = UartBaseTable[index];
  record->Vector = UartVectorTable[index];
  record->PortIndex = index;
  // The test that only reads comes before the one that writes, so an address that fails the first
  // is not written to.
  if (UartIrqTable[index] > kHighestIrq || !UartLooksPresent(record->BaseAddress) ||
      !UartIerTest(record->BaseAddress)) {
    ReleaseRecord(record);
    PortStatus = kPortNoUart;
    return;
  }
  // Saved before PortDeactivate clears the interrupt enable register and PortActivate takes the
  // vector; later the original values would be gone.
  UartSaveState(record->BaseAddress, record->SavedUartState);
  if (!Register(record)) {
    ReleaseRecord(record);
    PortStatus = kPortNoRegistryEntry;
    return;
  }
  InitialiseRings(record, receive_size, transmit_size);
  record->NoScratchUart = UartIdentify(record->BaseAddress, false) == kUart8250B;
  std::int32_t baud = 0;
  std::uint8_t parity = 0, data_bits = 0, stop_bits = 0;
  PortGetLine(record, baud, parity, data_bits, stop_bits, true);
  // PortSetLine writes this field back after loading the divisor. A 0 has the divisor latch bit
  // clear, so the latch is closed even before the first format is set.
  record->LineControl = 0;
  bool dtr = false, rts = false;
  // Loads the record's ModemControl from the chip. PortDeactivate writes that field back without
  // OUT2, and without this read it would drop DTR and RTS.
  PortGetModemControl(record, dtr, rts);
  // PortDeactivate needs the IRQ to mask the right controller line; a fresh record still holds 0.
  record->Irq = UartIrqTable[index];
  PortDeactivate(record, false);
  PortActivate(record, true);
  port = record;
}

// If the line settings are refused, the open is undone in order: interrupts off and old vector
// back, then registry and slot, then memory. The port variable is null again after that.
void PortOpenWithSettings(PortRecord*& port, std::uint8_t index, std::int32_t baud,
                          std::uint8_t parity, std::uint8_t data_bits, std::uint8_t stop_bits,
                          std::uint16_t receive_size, std::uint16_t transmit_size,
                          std::uint16_t options) {
  PortOpen(port, index, receive_size, transmit_size);
  if (PortStatus != kPortOk) return;
  PortSetLine(port, baud, parity, data_bits, stop_bits);
  if (PortStatus != kPortOk) {
    PortDeactivate(port, true);
    Unregister(port);
    ReleaseRecord(port);
    return;
  }
  // The second-controller bit was set by PortActivate from the IRQ, so the caller's value for it
  // is ignored and the present one is kept.
  port->Options = static_cast<std::uint16_t>((options & ~ProtectedOptions) |
                                             (port->Options & ProtectedOptions));
  // Both lines follow the option: without it, DTR and RTS are actively lowered, not left as they
  // were.
  const bool on = options & kOptionRaiseLinesAtOpen;
  PortSetModemControl(port, on, on);
}

// Interrupts are stopped before the chip is restored, and the record leaves the registry before
// its memory is released, so neither the handler nor the exit clean-up meets a freed record. A
// null port is accepted and gives kPortOk.
void PortClose(PortRecord*& port) {
  PortStatus = kPortOk;
  if (port == nullptr) return;
  PortRecord* record = port;
  const std::uint16_t base = record->BaseAddress;
  // The vector is not restored here because both branches below do it.
  PortDeactivate(record, false);
  if (record->Options & kOptionRestoreUart) {
    UartRestoreState(base, record->SavedUartState);
  } else {
    // Without the restore option, the baud rate and line format stay as last set; only the vector
    // and OUT2 are dealt with.
    SetIntVec(record->Vector, record->SavedUartState.Vector);
    record->ModemControl &= ~kMcrOut2;
    Out(base, kUartMcr, record->ModemControl);
  }
  // Comes after the restore on purpose, since it overrides the modem control value just put back.
  if (record->Options & kOptionDropLinesAtClose) Out(base, kUartMcr, 0);
  ReadPendingRegisters(base);
  Unregister(record);
  // The variable may be the registry entry itself (end-of-program clean-up).
  port = nullptr;
  ReleaseRecord(record);
}

// A baud of 0 changes only the format and keeps the present rate. Errors go through
// ReportPortError, so the port's error hook sees them. The port must not be null.
void PortSetLine(PortRecord* port, std::int32_t baud, std::uint8_t parity, std::uint8_t data_bits,
                 std::uint8_t stop_bits) {
  PortStatus = kPortOk;
  // A format the chip cannot be given is refused before anything changes.
  if (parity > 4 || data_bits < 5 || data_bits > 8 || stop_bits < 1 || stop_bits > 2) {
    ReportPortError(port, kPortBadArgument);
    return;
  }
  const std::uint16_t base = port->BaseAddress;
  if (baud != 0) {
    if (baud < kMinBaud || baud > kMaxBaud) {
      ReportPortError(port, kPortBadBaud);
      return;
    }
    // The division drops any remainder. With the usual PC divisor clock of 115200, 9600 baud gives
    // 12 and 300 baud gives 384, sent as low byte 80h and high byte 01h.
    const std::uint32_t divisor = kUartDivisorClock / static_cast<std::uint32_t>(baud);
    {
      InterruptsOff off;
      Out(base, kUartLcr, kLcrDlab);
      Out(base, kUartData, divisor & 0xFF);
      Out(base, kUartIer, (divisor >> 8) & 0xFF);
      Out(base, kUartLcr, port->LineControl);
    }
    port->LineBaud = baud;
  }
  // Word length is stored as bits minus 5. 8 bits, no parity, 1 stop bit gives 03h; 7 bits, even
  // parity, 2 stop bits gives 18h + 02h + 04h = 1Eh.
  port->LineControl = kParityBits[parity] | (data_bits - 5) | kStopBitsBits[stop_bits - 1];
  Out(base, kUartLcr, port->LineControl);
  port->Parity = parity;
  port->DataBits = data_bits;
  port->StopBits = stop_bits;
  // After a new rate, a waiting byte and old status are discarded, as they belong to the former
  // rate. A change of format alone skips this and keeps a waiting byte.
  if (baud != 0) {
    port->LineStatus = In(base, kUartLsr);
    port->ModemStatus = In(base, kUartMsr);
    In(base, kUartData);
    In(base, kUartIirFcr);
  }
}

// With from_hardware false, the answer comes from the record and the chip is not touched. With
// true, the record's baud and format fields are refreshed first, but not its LineControl.
void PortGetLine(PortRecord* port, std::int32_t& baud, std::uint8_t& parity,
                 std::uint8_t& data_bits, std::uint8_t& stop_bits, bool from_hardware) {
  if (from_hardware) {
    const std::uint16_t base = port->BaseAddress;
    std::uint8_t line_control = 0;
    std::uint16_t divisor = 0;
    {
      InterruptsOff off;
      // Lets a byte still being sent leave before the line control register is touched. The count
      // bounds the wait, so a transmitter that never empties delays the read but cannot hang it.
      for (int i = 0; i < kTransmitterEmptyPolls; ++i)
        if (In(base, kUartLsr) & kLsrTransmitterEmpty) break;
      line_control = In(base, kUartLcr);
      Out(base, kUartLcr, line_control | kLcrDlab);
      divisor = In(base, kUartData);
      divisor |= static_cast<std::uint16_t>(In(base, kUartIer) << 8);
      Out(base, kUartLcr, line_control);
    }
    // A divisor of 0 is caught to avoid dividing by zero, and reports the full clock rate.
    port->LineBaud = divisor == 0 ? kUartDivisorClock : kUartDivisorClock / divisor;
    port->DataBits = (line_control & kLcrWordLengthMask) + 5;
    port->StopBits = (line_control & kLcrTwoStopBits) ? 2 : 1;
    // Line control 1Bh has parity bits 18h, index 3, which gives code 2 for even. Even indices
    // have parity disabled and give 0.
    port->Parity = kParityFromLineControl[(line_control & kLcrParityMask) >> kParityShift];
  }
  baud = port->LineBaud;
  parity = port->Parity;
  data_bits = port->DataBits;
  stop_bits = port->StopBits;
}

// OUT2 is always included because on a PC it gates the chip's interrupt line; leaving it out would
// silence the port. The register is written whole, so its other bits become 0.
void PortSetModemControl(PortRecord* port, bool dtr, bool rts) {
  port->ModemControl = kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0);
  Out(port->BaseAddress, kUartMcr, port->ModemControl);
}

void PortGetModemControl(PortRecord* port, bool& dtr, bool& rts) {
  port->ModemControl = In(port->BaseAddress, kUartMcr);
  dtr = port->ModemControl & kMcrDtr;
  rts = port->ModemControl & kMcrRts;
}

// Interrupts stay off for the whole sequence. The chip is set and its old events cleared first,
// then the vector and controller mask are prepared, and OUT2 comes last, so no interrupt gets
// through before its handler is in place.
void PortActivate(PortRecord* port, bool hook_vector) {
  InterruptsOff off;
  const std::uint16_t base = port->BaseAddress;
  port->InterruptEnable = kIerRunning;
  Out(base, kUartIer, 0);
  Out(base, kUartIer, kIerRunning);
  port->LineStatus = In(base, kUartLsr);
  port->ModemStatus = In(base, kUartMsr);
  In(base, kUartData);
  In(base, kUartIirFcr);
  port->Irq = UartIrqTable[port->PortIndex];
  if (IrqOnSecondController(port->Irq))
    port->Options |= kOptionSecondPic;
  else
    port->Options &= ~kOptionSecondPic;
  // A record without a valid slot has no entry routine, so its vector is left alone.
  if (hook_vector && port->InterruptSlot >= 1 && port->InterruptSlot <= 8)
    SetIntVec(port->Vector, UartInterruptEntry[port->InterruptSlot]);
  if (port->Irq <= kHighestIrq) {
    const std::uint8_t mask_port = IrqMaskPort(port->Irq);
    // A cleared mask bit enables the line. The present mask is read first so that other devices'
    // bits survive.
    PortOut(mask_port, PortIn(mask_port) & ~IrqMaskBit(port->Irq));
    // The second controller reaches the processor through the first one's cascade line, which must
    // be open as well.
    if (IrqOnSecondController(port->Irq)) PortOut(kPic1Data, PortIn(kPic1Data) & ~kPicCascadeBit);
  }
  port->ModemControl = In(base, kUartMcr) | kMcrOut2;
  Out(base, kUartMcr, port->ModemControl);
  port->TransmitterIdle = true;
  port->TransmitInterruptOn = false;
}

// Works from the chip outwards: OUT2 and the enable register first, then the controller mask, and
// the vector only once nothing can use it. The cascade line stays open because other devices on
// IRQ 8 to 15 may need it.
void PortDeactivate(PortRecord* port, bool restore_vector) {
  InterruptsOff off;
  const std::uint16_t base = port->BaseAddress;
  port->ModemControl &= ~kMcrOut2;
  Out(base, kUartMcr, port->ModemControl);
  Out(base, kUartIer, 0);
  ReadPendingRegisters(base);
  if (port->Irq <= kHighestIrq) {
    const std::uint8_t mask_port = IrqMaskPort(port->Irq);
    PortOut(mask_port, PortIn(mask_port) | IrqMaskBit(port->Irq));
  }
  if (restore_vector) SetIntVec(port->Vector, port->SavedUartState.Vector);
}

void PortSaveState(PortRecord* port, SavedUartState& state) {
  UartSaveState(port->BaseAddress, state);
}

void PortRestoreState(PortRecord* port, const SavedUartState& state) {
  const std::uint16_t base = port->BaseAddress;
  UartRestoreState(base, state);
  // Keeps the record's status bytes in step with the restored chip; the two reads after these
  // discard a waiting byte and a pending interrupt cause.
  port->LineStatus = In(base, kUartLsr);
  port->ModemStatus = In(base, kUartMsr);
  In(base, kUartData);
  In(base, kUartIirFcr);
}

}  // namespace uart_driver

// Replaces every table entry, including PortReportError. StartPortLayer calls it last, so the UART
// driver is the one in force after start-up.
void InstallUartDriver() {
  using namespace uart_driver;
  PortOps.PortOpenWithSettings = PortOpenWithSettings;
  PortOps.PortOpen = PortOpen;
  PortOps.PortClose = PortClose;
  PortOps.PortSetLine = PortSetLine;
  PortOps.PortGetLine = PortGetLine;
  PortOps.PortSetModemControl = PortSetModemControl;
  PortOps.PortGetModemControl = PortGetModemControl;
  PortOps.PortGetChar = PortGetChar;
  PortOps.PortPeekChar = PortPeekChar;
  PortOps.PortPutChar = PortPutChar;
  PortOps.PortStartTransmit = PortStartTransmit;
  PortOps.PortCharReady = PortCharReady;
  PortOps.PortTransmitReady = PortTransmitReady;
  PortOps.PortSendBreak = PortSendBreak;
  PortOps.PortActivate = PortActivate;
  PortOps.PortDeactivate = PortDeactivate;
  PortOps.PortSaveState = PortSaveState;
  PortOps.PortRestoreState = PortRestoreState;
  PortOps.PortReportError = ReportPortError;
  PortOps.PortLineStatus = PortLineStatus;
  PortOps.PortModemStatus = PortModemStatus;
  PortOps.PortHardwareFlow = PortHardwareFlow;
  PortOps.PortHardwareFlowState = PortHardwareFlowState;
  PortOps.PortSoftwareFlow = PortSoftwareFlow;
  PortOps.PortSoftwareFlowState = PortSoftwareFlowState;
  PortOps.PortFlowCharacters = PortFlowCharacters;
  PortOps.PortBufferStatus = PortBufferStatus;
  PortOps.PortFlush = PortFlush;
  PortOps.PortSetDefaults = PortSetDefaults;
}
