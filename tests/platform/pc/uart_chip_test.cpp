// The emulated UART register by register: identification features of each
// chip type, the interrupt identification's priority and the transmit-empty
// rules, the IRQ line, FIFOs and trigger levels, overrun, loopback, modem
// status change bits, the divisor latch and the exchange with the host.
#include "platform/pc/uart_chip.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/pc/devices.h"
#include "platform/pc/pic.h"
#include "platform/pc/serial_hardware.h"
#include "platform/runtime.h"
#include "port/uart_test_line.h"

namespace {

constexpr std::uint16_t kBase = 0x3F8;

struct Chip {
  UartTestLine line;
  std::unique_ptr<UartChip> uart;
  explicit Chip(UartChipType type = UartChipType::k16550A)
      : uart(std::make_unique<UartChip>(kBase, kUartNoIrq, type, &line)) {}
  std::uint8_t In(std::uint16_t offset) { return uart->In(kBase + offset); }
  void Out(std::uint16_t offset, std::uint8_t value) { uart->Out(kBase + offset, value); }
  std::uint8_t Cause() { return uart->iir & kIirIdMask; }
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
    std::size_t holds;  // received bytes it holds without overrun
  };
  const Case cases[] = {
      {UartChipType::k8250B, false, 0x00, 1},
      {UartChipType::k16450, true, 0x00, 1},
      {UartChipType::k16550, true, 0x80, 1},
      {UartChipType::k16550A, true, 0xC0, 16},
  };
  for (const Case& c : cases) {
    Chip chip(c.type);
    chip.Out(kUartScratch, 0xF0);
    EXPECT_EQ(chip.In(kUartScratch) == 0xF0, c.scratch);
    EXPECT_EQ(chip.In(kUartIirFcr) & 0xC0, 0);
    chip.Out(kUartIirFcr, 0xC1);
    EXPECT_EQ(chip.In(kUartIirFcr) & 0xC0, c.fifo_bits);
    for (std::size_t i = 0; i < c.holds; ++i) chip.uart->ReceiveByte(static_cast<std::uint8_t>(i));
    EXPECT_FALSE(chip.In(kUartLsr) & kLsrOverrun);
    chip.uart->ReceiveByte(0xEE);
    EXPECT_TRUE(chip.In(kUartLsr) & kLsrOverrun);
    // The held bytes are kept, in order; the late one is lost.
    for (std::size_t i = 0; i < c.holds; ++i) EXPECT_EQ(chip.In(kUartData), i);
    EXPECT_FALSE(chip.In(kUartLsr) & kLsrDataReady);
    chip.Out(kUartIirFcr, 0);
    EXPECT_EQ(chip.In(kUartIirFcr) & 0xC0, 0);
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
  EXPECT_TRUE(chip.uart->irq_level);
  EXPECT_EQ(chip.In(kUartIirFcr), kIirLineStatus);
  EXPECT_EQ(chip.In(kUartLsr) & kLsrOverrun, kLsrOverrun);
  EXPECT_EQ(chip.In(kUartIirFcr), kIirReceivedData);
  EXPECT_EQ(chip.In(kUartData), 'A');
  EXPECT_EQ(chip.In(kUartIirFcr), kIirThrEmpty);  // this read clears it
  EXPECT_EQ(chip.In(kUartIirFcr), kIirModemStatus);
  EXPECT_EQ(chip.In(kUartMsr) & kMsrDeltas, kMsrDeltaDcd);
  EXPECT_EQ(chip.In(kUartIirFcr), kIirNonePending);
  EXPECT_FALSE(chip.uart->irq_level);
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
    EXPECT_EQ(chip.uart->irq_level, c.level);
  }
}

TEST(UartChip, FifoTriggerLevelsAndTimeout) {
  struct Case {
    std::uint8_t fcr;
    std::size_t trigger;
  };
  const Case cases[] = {{1, 1}, {65, 4}, {129, 8}, {193, 14}};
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
  EXPECT_EQ(chip.In(kUartMsr) & 0xF0, kMsrCts | kMsrDcd);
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
    chip.Out(kUartIirFcr, 0xC1);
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
    InstallSerialHardware();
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
  UartChip* uart = UartAt(0x2F8);
  while (uart->In(0x2F8 + kUartLsr) & kLsrDataReady) uart->In(0x2F8 + kUartData);
  PortOut(0x20, 0x20);
}

TEST(SerialHardware, ReceivedByteReachesTheVector) {
  HostSettings settings;
  settings.screen = ScreenPresentation::kOff;
  StartEmulatedPc(settings);
  UartTestLine line;
  AddUart(0x2F8, 3, UartChipType::k16550A, &line);
  SetIntVec(0x0B, CountDelivery);
  PortOut(0x21, PortIn(0x21) & ~0x08);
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
