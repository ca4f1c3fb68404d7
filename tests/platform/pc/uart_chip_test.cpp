// The emulated UART register by register: identification features of each
// chip type, the interrupt identification's priority and the transmit-empty
// rules, the IRQ line, FIFOs and trigger levels, overrun, loopback, modem
// status change bits, the divisor latch and the exchange with the host.
#include "platform/pc/uart_chip.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "platform/pc/devices.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic.h"
#include "platform/pc/serial_hardware.h"
#include "platform/pc/uart_test_line.h"
#include "platform/runtime.h"

namespace {

constexpr std::uint16_t kBase = 0x3F8;

// One chip on a fresh bus with no device pollers: the test polls it itself,
// and reaches its registers through PortIn and PortOut as a driver does.
struct Chip {
  UartTestLine line;
  UartChip* uart;
  explicit Chip(UartChipType type = UartChipType::k16550A, int irq = kUartNoIrq) {
    ResetMachine();
    ResetPics();
    InstallPics();
    uart = AddUart(kBase, irq, type, &line);
  }
  ~Chip() { RemoveUarts(); }
  std::uint8_t In(std::uint16_t offset) { return PortIn(kBase + offset); }
  void Out(std::uint16_t offset, std::uint8_t value) { PortOut(kBase + offset, value); }
  // What IIR shows, without the side effect of reading it.
  std::uint8_t Cause() const { return uart->Registers().iir & kIirIdMask; }
  bool IrqLevel() const { return uart->Registers().irq_level; }
  // Enough polls for the chip to take a full look at the host.
  void Look() {
    for (std::uint32_t i = 0; i < kUartHostLookInterval; ++i) uart->Poll();
  }
};

const UartChipType kAllTypes[] = {UartChipType::k8250B, UartChipType::k16450, UartChipType::k16550,
                                  UartChipType::k16550A};

TEST(UartChip, ScratchAndFifoBitsByType) {
  struct Case {
    UartChipType type;
    bool scratch;
    std::uint8_t fifo_bits;
  };
  const Case cases[] = {
      {UartChipType::k8250B, false, 0x00},
      {UartChipType::k16450, true, 0x00},
      {UartChipType::k16550, true, kIirFifo16550},
      {UartChipType::k16550A, true, kIirFifo16550A},
  };
  for (const Case& c : cases) {
    Chip chip(c.type);
    chip.Out(kUartScratch, 0xF0);
    EXPECT_EQ(chip.In(kUartScratch) == 0xF0, c.scratch);
    EXPECT_EQ(chip.In(kUartIirFcr) & kIirFifoBits, 0);
    chip.Out(kUartIirFcr, kFcrEnable | kFcrTrigger14);
    EXPECT_EQ(chip.In(kUartIirFcr) & kIirFifoBits, c.fifo_bits);
    chip.Out(kUartIirFcr, 0);
    EXPECT_EQ(chip.In(kUartIirFcr) & kIirFifoBits, 0);
  }
}

// A byte arriving with the receiver full is an overrun. A working FIFO keeps
// its 16 bytes and loses the new one; a single holding register (8250B,
// 16450, the 16550 whose FIFO does not work, a 16550A with the FIFO off) is
// overwritten by it, as on the chips.
TEST(UartChip, OverrunKeepsTheFifoAndReplacesAHoldingRegister) {
  struct Case {
    UartChipType type;
    bool fifo_on;
    std::string after_overrun;  // what the data register gives then
  };
  const std::string sixteen = "0123456789abcdef";
  const Case cases[] = {
      {UartChipType::k8250B, false, "!"},     {UartChipType::k16450, false, "!"},
      {UartChipType::k16550, true, "!"},      {UartChipType::k16550A, false, "!"},
      {UartChipType::k16550A, true, sixteen},
  };
  for (const Case& c : cases) {
    Chip chip(c.type);
    if (c.fifo_on) chip.Out(kUartIirFcr, kFcrEnable);
    const std::size_t holds = c.after_overrun.size() == 1 ? 1 : sixteen.size();
    for (std::size_t i = 0; i < holds; ++i) chip.uart->ReceiveByte(sixteen[i]);
    EXPECT_FALSE(chip.In(kUartLsr) & kLsrOverrun);
    chip.uart->ReceiveByte('!');
    EXPECT_EQ(chip.In(kUartLsr) & (kLsrOverrun | kLsrDataReady), kLsrOverrun | kLsrDataReady);
    EXPECT_FALSE(chip.In(kUartLsr) & kLsrOverrun) << "reading LSR clears it";
    std::string got;
    while (chip.In(kUartLsr) & kLsrDataReady) got += static_cast<char>(chip.In(kUartData));
    EXPECT_EQ(got, c.after_overrun) << static_cast<int>(c.type) << " fifo " << c.fifo_on;
  }
}

// PE, FE and BI belong to each received byte: they show in LSR (and raise
// the line status interrupt) when that byte reaches the top of the FIFO.
// Bit 7 is set once such a byte enters the FIFO and stays set until an LSR
// read finds none left in it, even after the last one was taken. A 16450
// shows them at once, and has no bit 7.
TEST(UartChip, ParityFramingAndBreakErrorsThroughTheFifo) {
  struct Byte {
    char byte;
    std::uint8_t errors;
  };
  const Byte received[] = {
      {'a', 0}, {'b', kLsrParityError}, {'c', kLsrFramingError}, {'\0', kLsrBreak}, {'d', 0}};
  struct Step {
    std::uint8_t lsr;  // read before the byte is taken
    std::uint8_t cause;
    char byte;
  };
  const Step fifo_steps[] = {
      {kLsrDataReady | kLsrFifoError, kIirReceivedData, 'a'},
      {kLsrDataReady | kLsrFifoError | kLsrParityError, kIirLineStatus, 'b'},
      {kLsrDataReady | kLsrFifoError | kLsrFramingError, kIirLineStatus, 'c'},
      {kLsrDataReady | kLsrFifoError | kLsrBreak, kIirLineStatus, '\0'},
      {kLsrDataReady | kLsrFifoError, kIirReceivedData, 'd'},  // the break byte left since
  };
  Chip chip(UartChipType::k16550A);
  chip.Out(kUartIirFcr, kFcrEnable);
  chip.Out(kUartIer, kIerReceivedData | kIerLineStatus);
  for (const Byte& b : received) chip.uart->ReceiveByte(b.byte, b.errors);
  for (const Step& s : fifo_steps) {
    EXPECT_EQ(chip.Cause(), s.cause) << s.byte;
    const std::uint8_t lsr = chip.In(kUartLsr);
    EXPECT_EQ(lsr & ~(kLsrThrEmpty | kLsrTransmitterEmpty), s.lsr) << s.byte;
    EXPECT_EQ(chip.Cause(), kIirReceivedData) << "reading LSR ends the line status interrupt";
    EXPECT_EQ(chip.In(kUartData), s.byte);
  }
  EXPECT_EQ(chip.In(kUartLsr) & ~(kLsrThrEmpty | kLsrTransmitterEmpty), 0)
      << "the last read found no error left in the FIFO: bit 7 clear";
  EXPECT_EQ(chip.Cause(), kIirNonePending);

  // An error byte taken with no LSR read in between still shows once.
  chip.uart->ReceiveByte('e', kLsrFramingError);
  EXPECT_EQ(chip.In(kUartData), 'e');
  EXPECT_EQ(chip.In(kUartLsr) & kLsrFifoError, kLsrFifoError);
  EXPECT_EQ(chip.In(kUartLsr) & kLsrFifoError, 0);
  // Without the FIFOs bit 7 is 0.
  chip.uart->ReceiveByte('f', kLsrParityError);
  chip.Out(kUartIirFcr, 0);
  EXPECT_EQ(chip.In(kUartLsr) & kLsrFifoError, 0);

  for (const Byte& b : received) {
    Chip single(UartChipType::k16450);
    single.Out(kUartIer, kIerLineStatus);
    single.uart->ReceiveByte(b.byte, b.errors);
    EXPECT_EQ(single.Cause(), b.errors ? kIirLineStatus : kIirNonePending) << b.byte;
    EXPECT_EQ(single.In(kUartLsr) & ~(kLsrThrEmpty | kLsrTransmitterEmpty),
              kLsrDataReady | b.errors)
        << b.byte;
    EXPECT_EQ(single.In(kUartData), b.byte);
  }
}

TEST(UartChip, IdentificationPriorityOrder) {
  Chip chip(UartChipType::k16450);
  chip.Out(kUartMcr, kMcrOut2 | kMcrDtr | kMcrRts);
  chip.line.lines.dcd = false;
  chip.Look();  // modem status change
  chip.uart->ReceiveByte('A');
  chip.uart->ReceiveByte('B');   // overrun: line status
  chip.Out(kUartIer, kIerMask);  // transmit-empty raised
  EXPECT_TRUE(chip.IrqLevel());
  EXPECT_EQ(chip.In(kUartIirFcr), kIirLineStatus);
  EXPECT_EQ(chip.In(kUartLsr) & kLsrOverrun, kLsrOverrun);
  EXPECT_EQ(chip.In(kUartIirFcr), kIirReceivedData);
  EXPECT_EQ(chip.In(kUartData), 'B');
  EXPECT_EQ(chip.In(kUartIirFcr), kIirThrEmpty);  // this read clears it
  EXPECT_EQ(chip.In(kUartIirFcr), kIirModemStatus);
  EXPECT_EQ(chip.In(kUartMsr) & kMsrDeltas, kMsrDeltaDcd);
  EXPECT_EQ(chip.In(kUartIirFcr), kIirNonePending);
  EXPECT_FALSE(chip.IrqLevel());
}

TEST(UartChip, TransmitEmptyRules) {
  for (UartChipType type : kAllTypes) {
    Chip chip(type);
    chip.Out(kUartMcr, kMcrOut2);
    chip.Out(kUartIer, kIerThrEmpty);
    EXPECT_EQ(chip.Cause(), kIirThrEmpty) << "raised when enabled while empty";
    chip.In(kUartIirFcr);
    EXPECT_EQ(chip.Cause(), kIirNonePending) << "cleared by reading IIR";
    chip.Out(kUartIer, kIerThrEmpty);
    EXPECT_EQ(chip.Cause(), kIirNonePending) << "no change, no new interrupt";
    chip.Out(kUartIer, 0);
    chip.Out(kUartIer, kIerThrEmpty);
    EXPECT_EQ(chip.Cause(), kIirThrEmpty) << "toggling the enable raises it again";
    chip.Out(kUartData, 'x');
    EXPECT_EQ(chip.line.sent.size(), 0u) << "handed over in chunks";
    EXPECT_EQ(chip.Cause(), kIirThrEmpty) << "the holding register emptied again";
    chip.Look();
    EXPECT_EQ(chip.line.sent, "x");
  }
}

// Resetting the transmit FIFO leaves it empty, and an emptied transmitter
// raises its interrupt again, even when it held nothing: a driver that
// resets the FIFOs gets its transmit-empty interrupt. Chips without a FIFO
// ignore the FIFO control register.
TEST(UartChip, TransmitFifoResetRaisesTransmitEmpty) {
  for (UartChipType type : kAllTypes) {
    Chip chip(type);
    chip.Out(kUartIirFcr, kFcrEnable);
    chip.Out(kUartMcr, kMcrOut2);
    chip.Out(kUartIer, kIerThrEmpty);
    EXPECT_EQ(chip.In(kUartIirFcr) & kIirIdMask, kIirThrEmpty);
    EXPECT_EQ(chip.Cause(), kIirNonePending);
    chip.Out(kUartIirFcr, kFcrEnable | kFcrClearTransmit);
    const bool has_fifo = type == UartChipType::k16550 || type == UartChipType::k16550A;
    EXPECT_EQ(chip.Cause(), has_fifo ? kIirThrEmpty : kIirNonePending) << static_cast<int>(type);
    EXPECT_EQ(chip.IrqLevel(), has_fifo);
    EXPECT_TRUE(chip.In(kUartLsr) & kLsrThrEmpty);
  }
}

TEST(UartChip, TransmitterBacksUpWhenTheHostTakesNothing) {
  Chip chip(UartChipType::k16450);
  chip.line.accept_budget = 0;
  chip.Out(kUartMcr, kMcrOut2 | kMcrRts | kMcrDtr);
  chip.Out(kUartIer, kIerThrEmpty | kIerModemStatus);
  std::size_t written = 0;
  while (chip.In(kUartLsr) & kLsrThrEmpty) {
    chip.Out(kUartData, static_cast<std::uint8_t>(written++));
    ASSERT_LT(written, 100000u);
  }
  EXPECT_EQ(written, kUartHostChunk + 1);
  EXPECT_EQ(chip.In(kUartLsr) & (kLsrThrEmpty | kLsrTransmitterEmpty), 0);
  // CTS dropped, and the modem status interrupt says so.
  EXPECT_EQ(chip.Cause(), kIirModemStatus);
  EXPECT_EQ(chip.In(kUartMsr) & (kMsrCts | kMsrDeltaCts), kMsrDeltaCts);
  chip.line.accept_budget = std::numeric_limits<std::size_t>::max();
  chip.Look();  // the collected chunk, and the held byte moves on
  chip.Look();
  EXPECT_EQ(chip.line.sent.size(), written);
  for (std::size_t i = 0; i < written; ++i)
    ASSERT_EQ(static_cast<std::uint8_t>(chip.line.sent[i]), static_cast<std::uint8_t>(i));
  EXPECT_TRUE(chip.In(kUartLsr) & kLsrTransmitterEmpty);
  EXPECT_EQ(chip.In(kUartMsr) & (kMsrCts | kMsrDeltaCts), kMsrCts | kMsrDeltaCts);
}

TEST(UartChip, IrqLineNeedsConditionEnableAndOut2) {
  struct Case {
    bool byte;
    std::uint8_t ier;
    std::uint8_t mcr;
    bool level;
  };
  const Case cases[] = {
      {true, kIerReceivedData, kMcrOut2, true},       {true, kIerReceivedData, 0, false},
      {true, kIerLineStatus, kMcrOut2, false},        {false, kIerReceivedData, kMcrOut2, false},
      {true, 0, kMcrOut2 | kMcrDtr | kMcrRts, false},
  };
  for (const Case& c : cases) {
    Chip chip(UartChipType::k16450);
    chip.Out(kUartMcr, c.mcr);
    chip.Out(kUartIer, c.ier);
    if (c.byte) chip.uart->ReceiveByte('z');
    EXPECT_EQ(chip.IrqLevel(), c.level);
  }
}

TEST(UartChip, FifoTriggerLevelsAndTimeout) {
  struct Case {
    std::uint8_t fcr;
    std::size_t trigger;
  };
  const Case cases[] = {{kFcrEnable | kFcrTrigger1, 1},
                        {kFcrEnable | kFcrTrigger4, 4},
                        {kFcrEnable | kFcrTrigger8, 8},
                        {kFcrEnable | kFcrTrigger14, 14}};
  for (const Case& c : cases) {
    Chip chip;
    chip.Out(kUartMcr, kMcrOut2);
    chip.Out(kUartIirFcr, c.fcr);
    chip.Out(kUartIer, kIerReceivedData);
    for (std::size_t i = 1; i < c.trigger; ++i) chip.uart->ReceiveByte('a');
    EXPECT_EQ(chip.Cause(), kIirNonePending);
    chip.uart->ReceiveByte('b');
    EXPECT_EQ(chip.Cause(), kIirReceivedData) << "trigger " << c.trigger;
    chip.In(kUartData);
    if (c.trigger > 1) {
      EXPECT_EQ(chip.Cause(), kIirNonePending);
      chip.uart->Poll();  // the read restarted the timer
      EXPECT_EQ(chip.Cause(), kIirNonePending);
      chip.uart->Poll();  // nothing arrived and nothing was read since
      EXPECT_EQ(chip.Cause(), kIirTimeout);
      while (chip.In(kUartLsr) & kLsrDataReady) chip.In(kUartData);
      EXPECT_EQ(chip.Cause(), kIirNonePending);
    }
  }
}

TEST(UartChip, LoopbackFeedsOutputsBack) {
  Chip chip(UartChipType::k16450);
  chip.Out(kUartMcr, kMcrLoopback | kMcrRts | kMcrOut2);
  EXPECT_EQ(chip.In(kUartMsr) & kMsrLines, kMsrCts | kMsrDcd);
  EXPECT_FALSE(chip.line.rts) << "outputs held inactive in loopback";
  chip.Out(kUartMcr, kMcrLoopback | kMcrDtr | kMcrOut1);
  EXPECT_EQ(chip.In(kUartMsr), kMsrDsr | kMsrRi | kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd);
  chip.Out(kUartMcr, kMcrLoopback | kMcrDtr);
  EXPECT_EQ(chip.In(kUartMsr), kMsrDsr | kMsrTrailingRi) << "RI's trailing edge";
  chip.Out(kUartData, 'L');
  EXPECT_EQ(chip.In(kUartData), 'L');
  chip.Look();
  EXPECT_EQ(chip.line.sent, "");
}

// In loopback the chip's interrupts work (IIR shows a looped-back byte), but
// the OUT2 pin is held inactive like the other outputs, and on the PC that
// pin gates the IRQ line: nothing reaches the 8259 until loopback ends. The
// OUT2 bit still shows as DCD.
TEST(UartChip, LoopbackKeepsTheIrqLineGatedWhateverOut2) {
  Chip chip(UartChipType::k16450, 4);
  DisableInterrupts();       // the request stays at the 8259 for the test to see
  PortOut(kPic1Data, 0xEF);  // IRQ 4 unmasked
  chip.Out(kUartIer, kIerReceivedData);
  chip.Out(kUartMcr, kMcrLoopback | kMcrOut2);
  chip.Out(kUartData, 'L');
  EXPECT_EQ(chip.Cause(), kIirReceivedData);
  EXPECT_TRUE(chip.In(kUartMsr) & kMsrDcd);
  EXPECT_FALSE(chip.IrqLevel());
  EXPECT_EQ(PicPendingIrq(), -1);
  chip.Out(kUartMcr, kMcrOut2);  // loopback off: the byte still waits
  EXPECT_TRUE(chip.IrqLevel());
  EXPECT_EQ(PicPendingIrq(), 4);
  EXPECT_EQ(chip.In(kUartData), 'L');
  EXPECT_EQ(PicPendingIrq(), -1) << "the request goes when the line falls";
}

TEST(UartChip, DivisorLatchAndLineFormat) {
  Chip chip;
  chip.Out(kUartLcr, kLcrDlab);
  chip.Out(kUartData, 12);
  chip.Out(kUartIer, 0);
  EXPECT_EQ(chip.In(kUartData), 12);
  EXPECT_EQ(chip.In(kUartIer), 0);
  chip.Out(kUartLcr, 0x1A);  // 7 data bits, even parity, 1 stop bit
  EXPECT_EQ(chip.In(kUartIer), 0) << "IER again without DLAB";
  EXPECT_EQ(chip.line.baud, 9600u);
  EXPECT_EQ(chip.line.data_bits, 7);
  EXPECT_EQ(chip.line.parity, 'E');
  EXPECT_EQ(chip.line.stop_bits, 1);
  chip.Out(kUartLcr, 0x1A | kLcrBreak);
  EXPECT_EQ(chip.line.breaks, 1);
}

TEST(UartChip, HostBytesOfferedOnlyWithRoomAndRts) {
  for (UartChipType type : kAllTypes) {
    Chip chip(type);
    chip.Out(kUartIirFcr, kFcrEnable | kFcrTrigger14);
    chip.line.Send("0123456789abcdefXYZ");
    chip.Out(kUartMcr, kMcrDtr);
    chip.Look();
    EXPECT_FALSE(chip.In(kUartLsr) & kLsrDataReady) << "RTS low holds the remote side";
    chip.Out(kUartMcr, kMcrDtr | kMcrRts);
    std::string got;
    for (int i = 0; i < 100 && got.size() < 19; ++i) {
      chip.Look();
      while (chip.In(kUartLsr) & kLsrDataReady) got += static_cast<char>(chip.In(kUartData));
    }
    EXPECT_EQ(got, "0123456789abcdefXYZ");
    EXPECT_FALSE(chip.In(kUartLsr) & kLsrOverrun);
  }
}

TEST(UartChip, ModemLinesFollowTheHost) {
  Chip chip;
  chip.Look();
  EXPECT_EQ(chip.In(kUartMsr), kMsrCts | kMsrDsr | kMsrDcd);
  chip.line.lines.dcd = false;
  chip.line.lines.dsr = false;
  chip.line.can_transmit = false;
  chip.Look();
  EXPECT_EQ(chip.In(kUartMsr), kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd);
  EXPECT_EQ(chip.In(kUartMsr), 0) << "reading clears the change bits";
  chip.Out(kUartMcr, kMcrDtr);
  EXPECT_TRUE(chip.line.dtr);
  EXPECT_FALSE(chip.line.rts);
}

}  // namespace

namespace {

// Each attached COM port gets its UART at the standard place of the machine
// presented; a port without an attachment has nothing answering.
TEST(SerialHardware, UartsSitAtTheStandardPlaces) {
  struct Case {
    MachineModel machine;
    ComPortPlace places[8];
  };
  const Case cases[] = {
      {MachineModel::kAt,
       {{0x3F8, 4},
        {0x2F8, 3},
        {0x3E8, 4},
        {0x2E8, 3},
        {0x4220, 3},
        {0x4228, 3},
        {0x5220, 3},
        {0x5228, 3}}},
      {MachineModel::kPs2,
       {{0x3F8, 4},
        {0x2F8, 3},
        {0x3220, 3},
        {0x3228, 3},
        {0x4220, 3},
        {0x4228, 3},
        {0x5220, 3},
        {0x5228, 3}}},
  };
  UartTestLine lines[8];
  for (const Case& c : cases) {
    HostSettings settings;
    settings.machine = c.machine;
    settings.uart = UartChipType::k16450;
    settings.screen = ScreenPresentation::kOff;
    StartEmulatedPc(settings);
    for (int attached : {0, 2, 3, 7}) SetComAttachment(attached, &lines[attached]);
    InstallSerialHardware(c.machine, UartChipType::k16450);
    for (int i = 0; i < 8; ++i) {
      const ComPortPlace place = StandardComPlace(i, c.machine);
      EXPECT_EQ(place.base, c.places[i].base) << i;
      EXPECT_EQ(place.irq, c.places[i].irq) << i;
      const bool attached = i == 0 || i == 2 || i == 3 || i == 7;
      UartChip* uart = UartAt(place.base);
      EXPECT_EQ(uart != nullptr, attached) << i;
      if (uart) {
        EXPECT_EQ(uart->irq, place.irq);
        EXPECT_EQ(uart->type, UartChipType::k16450);
        EXPECT_EQ(uart->attachment, &lines[i]);
      }
      PortOut(place.base + kUartScratch, 0x5A);
      EXPECT_EQ(PortIn(place.base + kUartScratch), attached ? 0x5A : 0xFF) << i;
    }
    for (int attached : {0, 2, 3, 7}) SetComAttachment(attached, nullptr);
    RemoveUarts();
  }
}

// A byte from the line interrupts through the PIC to the vector of its IRQ.
int deliveries = 0;
void CountDelivery(Registers&) {
  ++deliveries;
  while (PortIn(0x2F8 + kUartLsr) & kLsrDataReady) PortIn(0x2F8 + kUartData);
  PortOut(kPic1Command, kPicNonSpecificEoi);
}

TEST(SerialHardware, ReceivedByteReachesTheVector) {
  HostSettings settings;
  settings.screen = ScreenPresentation::kOff;
  StartEmulatedPc(settings);
  UartTestLine line;
  AddUart(0x2F8, 3, UartChipType::k16550A, &line);
  SetIntVec(0x0B, CountDelivery);
  PortOut(kPic1Data, PortIn(kPic1Data) & ~0x08);
  PortOut(0x2F8 + kUartIer, kIerReceivedData);
  PortOut(0x2F8 + kUartMcr, kMcrOut2 | kMcrRts | kMcrDtr);
  deliveries = 0;
  line.Send("hi");
  // Within one full look at the host the chip finds the bytes; one at a
  // time without the FIFO, each one interrupt.
  for (std::uint32_t i = 0; i < 2 * kUartHostLookInterval; ++i) ServiceInterrupts();
  EXPECT_EQ(deliveries, 2);
  EXPECT_TRUE(line.incoming.empty());
  RemoveUarts();
}

}  // namespace
