// The UART driver's detection and line set-up on the emulated hardware: chip
// identification, the FIFO through open and close, line settings read back,
// the per-port tables and the COM3/COM4 choice, and the interrupt handler's
// end-of-interrupt sequence.
#include <vector>

#include "platform/pc/pic.h"
#include "port/uart_fixture.h"

namespace {

// The order matters: the identification test pairs these by index with its list of expected codes.
const UartChipType kAllTypes[] = {UartChipType::k8250B, UartChipType::k16450, UartChipType::k16550,
                                  UartChipType::k16550A};

class UartDriverTest : public UartFixture {};

TEST_F(UartDriverTest, IdentifiesEachChipType) {
  const std::uint8_t expected[] = {kUart8250B, kUart16450, kUart16550, kUart16550A};
  for (int i = 0; i < 4; ++i) {
    StartPc(kAllTypes[i]);
    AddUart(0x3F8, 4, kAllTypes[i], &line);
    EXPECT_EQ(UartIdentify(0x3F8, true), expected[i]);
    EXPECT_FALSE(UartFifoEnabled(0x3F8)) << "a FIFO that was off stays off";
    // An address where no chip answers must give kNoUart and not be mistaken for one of the older
    // types.
    EXPECT_EQ(UartIdentify(0x2F8, true), kNoUart) << "nothing at COM2";
    // The chip is taken out before the next round adds another one at the same address.
    RemoveUarts();
  }
}

TEST_F(UartDriverTest, NoScratchUartAndOpenFailures) {
  OpenCom1(UartChipType::k8250B);
  EXPECT_TRUE(port->NoScratchUart);
  // A pointer that is neither null nor usable: only the open itself can turn it into nullptr, and
  // nothing may follow it before that.
  PortRecord* other = reinterpret_cast<PortRecord*>(1);
  PortOps.PortOpen(other, 1, 5000, 5000);
  EXPECT_EQ(PortStatus, kPortNoUart);
  EXPECT_EQ(other, nullptr);
  // There is still no chip at COM2, yet the answer is now the buffer size, so the sizes are
  // checked before the chip is looked for. 9 is too small for the receive ring and 65522 too large
  // for the transmit ring.
  PortOps.PortOpen(other, 1, 9, 5000);
  EXPECT_EQ(PortStatus, kPortBadBufferSize);
  PortOps.PortOpen(other, 1, 5000, 65522);
  EXPECT_EQ(PortStatus, kPortBadBufferSize);
}

// Records the writes the driver makes to the chip, then passes them on.
struct WriteSpy : IoDevice {
  UartChip* chip;
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
  std::uint8_t In(std::uint16_t port) override { return chip->HandlersFor(port).read(chip, port); }
  void Out(std::uint16_t port, std::uint8_t value) override {
    writes.emplace_back(port - chip->base, value);
    chip->HandlersFor(port).write(chip, port, value);
  }
};

TEST_F(UartDriverTest, InterruptEnableToggledAfterEoiUnlessNoScratch) {
  for (UartChipType type : {UartChipType::k8250B, UartChipType::k16450}) {
    OpenCom1(type);
    WriteSpy spy;
    spy.chip = chip;
    // The spy goes in only after the open, so the list holds nothing but the handler's writes. The
    // chip leaves the address range first, since the spy takes over the same eight ports.
    DetachIoDevice(chip);
    AttachIoDevice(0x3F8, 8, &spy);
    line.Send("a");
    Pump();
    EXPECT_EQ(port->ReceiveCount, 1);
    std::vector<std::pair<std::uint16_t, std::uint8_t>> expected;
    // Switching the interrupt enable register off and on drops the chip's request and raises it
    // again. The interrupt controller reacts to edges, so a condition that arrived during service
    // gets a new edge this way. On the chip without a scratch register the handler must write
    // nothing at all.
    if (type != UartChipType::k8250B) expected = {{kUartIer, 0}, {kUartIer, uart_io::kIerRunning}};
    EXPECT_EQ(spy.writes, expected);
    DetachIoDevice(&spy);
    // The chip has to be back in place before the close programs it, and the spy is a local that
    // must not stay attached.
    AttachIoDevice(0x3F8, 8, chip);
    PortOps.PortClose(port);
    RemoveUarts();
  }
}

TEST_F(UartDriverTest, FifoThroughOpenAndCloseOnA16550A) {
  StartPc(UartChipType::k16550A);
  chip = AddUart(0x3F8, 4, UartChipType::k16550A, &line);
  // The door's steps before the open.
  UartIdentify(0x3F8, false);
  ASSERT_FALSE(UartFifoEnabled(0x3F8));
  // 8 differs from the 14 that the open leaves behind, so the check after the close can tell the
  // two apart.
  UartSetFifo(0x3F8, true, 8);
  EXPECT_TRUE(chip->Registers().fifo_enabled);
  EXPECT_EQ(chip->Registers().trigger_level, 8);
  PortOps.PortOpen(port, 0, 5000, 5000);
  ASSERT_EQ(PortStatus, 0);
  EXPECT_EQ(chip->Registers().trigger_level, 14) << "the type test leaves the FIFO at trigger 14";
  // These interrupt identification bits say that a 16550A FIFO was on but not at which trigger
  // level, so the 8 after the close is not read back from this field.
  EXPECT_EQ(port->SavedUartState.FifoState & kIirFifoBits, kIirFifo16550A);
  // Without this option the close would not put the FIFO back, and the last two checks would mean
  // nothing.
  ASSERT_TRUE(port->Options & kOptionRestoreUart);
  PortOps.PortClose(port);
  EXPECT_TRUE(chip->Registers().fifo_enabled);
  EXPECT_EQ(chip->Registers().trigger_level, 8);
}

TEST_F(UartDriverTest, LineSettingsReadBackFromTheChip) {
  struct Case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    std::int32_t baud;
    std::uint8_t parity, data_bits, stop_bits;
  };
  // The rate is 115200 / divisor, so 12 gives 9600 and 384 gives 300. In the line control byte
  // bits 0-1 are the data bits less 5, bit 2 the second stop bit and bits 3-5 the parity. 0x1A is
  // binary 011 0 10: parity 2, one stop bit, 7 data bits.
  const Case cases[] = {
      {0, 0x03, 115200, 0, 8, 1},  // a divisor of 0 counts as 1
      {1, 0x03, 115200, 0, 8, 1}, {12, 0x1A, 9600, 2, 7, 1}, {48, 0x0F, 2400, 1, 8, 2},
      {96, 0x28, 1200, 3, 5, 1},  {384, 0x39, 300, 4, 6, 1},
  };
  for (const Case& c : cases) {
    StartPc(UartChipType::k16450);
    chip = AddUart(0x3F8, 4, UartChipType::k16450, &line);
    // As the BBS left the chip.
    PortOut(0x3F8 + kUartLcr, kLcrDlab);
    // While the divisor latch is open, the data and interrupt enable addresses take the low and
    // high divisor bytes: 384 goes in as 0x80 and 1. The format byte written last has the latch
    // bit clear and so closes it again.
    PortOut(0x3F8 + kUartData, c.divisor & 0xFF);
    PortOut(0x3F8 + kUartIer, c.divisor >> 8);
    PortOut(0x3F8 + kUartLcr, c.lcr);
    PortOps.PortOpen(port, 0, 100, 100);
    ASSERT_EQ(PortStatus, 0);
    std::int32_t baud;
    std::uint8_t parity, data_bits, stop_bits;
    // With false as the last argument the settings come from the chip itself, and the record's
    // LineControl stays 0.
    PortOps.PortGetLine(port, baud, parity, data_bits, stop_bits, false);
    EXPECT_EQ(baud, c.baud) << c.divisor;
    EXPECT_EQ(parity, c.parity) << c.divisor;
    EXPECT_EQ(data_bits, c.data_bits) << c.divisor;
    EXPECT_EQ(stop_bits, c.stop_bits) << c.divisor;
    EXPECT_EQ(port->LineControl, 0);
    PortOps.PortClose(port);
    RemoveUarts();
  }
}

TEST_F(UartDriverTest, SetLineProgramsDivisorAndFormat) {
  OpenCom1(UartChipType::k16550A);
  PortOps.PortSetLine(port, 19200, 2, 7, 2);
  EXPECT_EQ(PortStatus, 0);
  // 115200 / 19200 is 6. 0x1E is 0x02 for 7 data bits, 0x04 for two stop bits and 0x18 for even
  // parity.
  EXPECT_EQ(chip->Registers().divisor, 6);
  EXPECT_EQ(chip->Registers().lcr, 0x1E);
  EXPECT_EQ(line.baud, 19200u);
  EXPECT_EQ(line.parity, 'E');
  // 9 baud would still give a divisor that fits 16 bits, 12800, but it is refused as too slow;
  // 115201 is one above the highest rate.
  PortOps.PortSetLine(port, 9, 0, 8, 1);
  EXPECT_EQ(PortStatus, kPortBadBaud);
  PortOps.PortSetLine(port, 115201, 0, 8, 1);
  EXPECT_EQ(PortStatus, kPortBadBaud);
  // A format the chip cannot take is refused and changes nothing.
  PortOps.PortSetLine(port, 2400, 5, 8, 1);
  EXPECT_EQ(PortStatus, kPortBadArgument);
  PortOps.PortSetLine(port, 2400, 0, 9, 1);
  EXPECT_EQ(PortStatus, kPortBadArgument);
  // 2400 baud was valid in the refused calls and would have made the divisor 48. It is still 6, so
  // the format is checked before anything is written.
  EXPECT_EQ(chip->Registers().divisor, 6);
  EXPECT_EQ(chip->Registers().lcr, 0x1E);
}

TEST_F(UartDriverTest, SetDefaultsChangesThePortTables) {
  struct Case {
    std::uint8_t index;
    std::uint16_t base;
    std::uint8_t irq, vector;
    std::uint16_t status;
    std::uint16_t want_base;
    std::uint8_t want_irq, want_vector, want_mode;
  };
  // A 0 means not given: the base then stays, and IRQ and vector are worked out from each other.
  // IRQ 5 gives vector 5 + 8 = 13, IRQ 10 gives 112 + 2 = 114, and vector 114 leads back to IRQ
  // 10. Vector 50 belongs to neither controller. A refused call stores nothing, so base 0x100
  // never reaches the table. Accepted calls for index 2 or 3 also switch the address mode to 3.
  const Case cases[] = {
      {1, 0, 5, 0, 0, 760, 5, 13, 2},
      {2, 0, 0, 114, 0, 1000, 10, 114, 3},
      {0, 0x2E0, 10, 0, 0, 0x2E0, 10, 114, 2},
      {4, 0, 0, 9, 0, 16928, 1, 9, 2},
      {3, 0x2E8, 0, 0, 0, 0x2E8, 3, 11, 3},
      // An IRQ no 8259 has, given or derived, is refused.
      {1, 0x100, 16, 0, kPortBadArgument, 760, 3, 11, 2},
      {1, 0, 0, 50, kPortBadArgument, 760, 3, 11, 2},
      {8, 0x100, 3, 0, kPortBadArgument, 0, 0, 0, 2},
  };
  for (const Case& c : cases) {
    // The start puts the tables and the address mode back, so no case sees the changes of the one
    // before.
    StartPc(UartChipType::k16550A);
    PortOps.PortSetDefaults(c.index, c.base, c.irq, c.vector);
    EXPECT_EQ(PortStatus, c.status);
    // The tables have eight places; for index 8 only the status and the mode can be checked.
    if (c.index < 8) {
      EXPECT_EQ(UartBaseTable[c.index], c.want_base);
      EXPECT_EQ(UartIrqTable[c.index], c.want_irq);
      EXPECT_EQ(UartVectorTable[c.index], c.want_vector);
    }
    EXPECT_EQ(Com34AddressMode, c.want_mode);
  }
}

TEST_F(UartDriverTest, Com3PlaceFollowsTheMachine) {
  struct Case {
    MachineModel machine;
    std::uint16_t base;
    std::uint8_t irq, vector;
  };
  const Case cases[] = {
      {MachineModel::kAt, 0x3E8, 4, 12},
      {MachineModel::kPs2, 0x3220, 3, 11},
      {MachineModel::kXt, 0x3E8, 4, 12},
  };
  for (const Case& c : cases) {
    StartPc(UartChipType::k16550A, c.machine);
    // The chip is put where this machine has its COM3, so the open succeeds only if the driver
    // picks the same address by itself.
    const ComPortPlace place = StandardComPlace(2, c.machine);
    ASSERT_EQ(place.base, c.base);
    chip = AddUart(place.base, place.irq, UartChipType::k16550A, &line);
    PortOps.PortOpen(port, 2, 5000, 5000);
    ASSERT_EQ(PortStatus, 0);
    EXPECT_EQ(port->BaseAddress, c.base);
    EXPECT_EQ(port->Irq, c.irq);
    EXPECT_EQ(port->Vector, c.vector);
    EXPECT_EQ(GetIntVec(c.vector), UartInterruptEntry[port->InterruptSlot]);
    // A set bit in the controller's mask register blocks the IRQ, so the bit must be clear while
    // the port is open: 0x10 for IRQ 4, 0x08 for IRQ 3.
    EXPECT_FALSE(PortIn(kPic1Data) & (1u << c.irq)) << "IRQ unmasked";
    // On a PC the chip's interrupt output reaches the controller only while OUT2 is on.
    EXPECT_TRUE(chip->Registers().mcr & kMcrOut2) << "OUT2 on";
    EXPECT_EQ(chip->Registers().ier, uart_io::kIerRunning);
    PortOps.PortClose(port);
    EXPECT_TRUE(PortIn(kPic1Data) & (1u << c.irq)) << "IRQ masked again";
    EXPECT_EQ(GetIntVec(c.vector), nullptr) << "vector put back";
    RemoveUarts();
  }
}

TEST_F(UartDriverTest, SecondControllerIrq) {
  StartPc(UartChipType::k16550A);
  // Has to follow StartPc, which resets the tables, and come before the open, which reads them.
  // The chip is then wired to the same IRQ 10.
  PortOps.PortSetDefaults(1, 0, 10, 0);
  chip = AddUart(0x2F8, 10, UartChipType::k16550A, &line);
  PortOps.PortOpen(port, 1, 5000, 5000);
  ASSERT_EQ(PortStatus, 0);
  EXPECT_TRUE(port->Options & kOptionSecondPic);
  // IRQ 10 is bit 10 - 8 = 2 on the second controller. The same value 0x04 on the first one is IRQ
  // 2, through which the second controller reports, so both must be unmasked.
  EXPECT_FALSE(PortIn(kPic2Data) & 0x04);
  EXPECT_FALSE(PortIn(kPic1Data) & 0x04) << "cascade unmasked";
  // The test line holds its bytes back while RTS is down.
  PortSetRts(port, true);
  line.Send("xyz");
  Pump();
  EXPECT_EQ(TakeAll(), "xyz");
  // An interrupt from the second controller is in service on both. A missing end-of-interrupt on
  // either one would block further interrupts of the same or lower priority there.
  EXPECT_EQ(Pics().slave.in_service, 0) << "both controllers got their EOI";
  EXPECT_EQ(Pics().master.in_service, 0);
}

TEST_F(UartDriverTest, CloseLeavesLinesByOption) {
  struct Case {
    bool drop_lines;
    std::uint8_t mcr_after;
  };
  // OpenCom1 raised DTR and RTS, which are 0x03 together. OUT2 is gone in both cases, since the
  // closed port must not interrupt any more.
  for (const Case& c : {Case{true, 0x00}, Case{false, 0x03}}) {
    OpenCom1(UartChipType::k16450);
    if (!c.drop_lines) PortClearOptions(port, kOptionDropLinesAtClose);
    // Putting the saved registers back would also touch the modem control register and hide what
    // the line option does.
    PortClearOptions(port, kOptionRestoreUart);
    PortOps.PortClose(port);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(chip->Registers().mcr, c.mcr_after);
    // The first port opened takes registry place 1 and interrupt slot 1, and the close must free
    // both for the next open.
    EXPECT_EQ(PortRegistry[1], nullptr);
    EXPECT_FALSE(InterruptSlotInUse[1]);
    RemoveUarts();
  }
}

TEST_F(UartDriverTest, OpenWithSettings) {
  StartPc(UartChipType::k16550A);
  chip = AddUart(0x3F8, 4, UartChipType::k16550A, &line);
  PortOps.PortOpenWithSettings(port, 0, 38400, 0, 8, 1, 100, 100, 64 | 4096);
  ASSERT_EQ(PortStatus, 0);
  // 115200 / 38400 is 3. DTR and RTS are up although the test never raised them: this open does it
  // by itself.
  EXPECT_EQ(chip->Registers().divisor, 3);
  EXPECT_EQ(chip->Registers().mcr & (kMcrOut2 | kMcrRts | kMcrDtr), kMcrOut2 | kMcrRts | kMcrDtr);
  EXPECT_EQ(port->Options, 64) << "4096 comes from the record, not the argument";
  PortOps.PortClose(port);
  // 5 baud fails although the chip is there and the buffer sizes are fine. The failed call must
  // leave nothing behind: no record, no registry entry and no interrupt slot in use.
  PortOps.PortOpenWithSettings(port, 0, 5, 0, 8, 1, 100, 100, 64);
  EXPECT_EQ(PortStatus, kPortBadBaud);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(PortRegistry[1], nullptr);
  EXPECT_FALSE(InterruptSlotInUse[1]);
}

}  // namespace
