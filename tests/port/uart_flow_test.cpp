// The UART driver's interrupt service, rings and flow control on the
// emulated hardware: RTS held at the stop level and raised below the resume
// level, CTS holding the transmitter, XON/XOFF, error precedence, peek, and
// large transfers each way with nothing lost, on every chip type.
#include <string>

#include "platform/pc/uart_chip.h"
#include "port/uart_fixture.h"

namespace {

const UartChipType kAllTypes[] = {UartChipType::k8250B, UartChipType::k16450, UartChipType::k16550,
                                  UartChipType::k16550A};

std::string Pattern(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  unsigned x = seed;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return bytes;
}

class UartFlowTest : public UartFixture {
 protected:
  void KitFlow() { PortSetHardwareFlow(port, 4000, 500, 10); }
  bool RtsUp() const { return chip->Registers().mcr & kMcrRts; }
};

TEST_F(UartFlowTest, RtsDropsAtStopLevelAndRisesBelowResumeLevel) {
  for (UartChipType type : kAllTypes) {
    OpenCom1(type);
    if (type == UartChipType::k16550A) UartSetFifo(0x3F8, true, 14);
    KitFlow();
    const std::string bytes = Pattern(4600);
    line.Send(bytes.substr(0, 4000));
    Pump(5000);
    ASSERT_EQ(port->ReceiveCount, 4000);
    EXPECT_TRUE(RtsUp()) << "4000 waiting, the next byte drops RTS";
    line.Send(bytes.substr(4000));
    Pump(200);
    EXPECT_FALSE(RtsUp());
    EXPECT_TRUE(port->ReceiveHeld);
    EXPECT_EQ(PortOps.PortHardwareFlowState(port), 3);
    // The remote side holds: what the chip had taken arrived, no more.
    EXPECT_GT(port->ReceiveCount, 4000);
    EXPECT_LE(port->ReceiveCount, 4000 + 16);
    EXPECT_FALSE(line.incoming.empty());
    std::string got;
    std::uint8_t byte;
    std::uint16_t count_before = 0;
    while (port->ReceiveHeld) {
      EXPECT_FALSE(RtsUp());
      count_before = port->ReceiveCount;
      PortOps.PortGetChar(port, byte);
      got += static_cast<char>(byte);
    }
    EXPECT_EQ(count_before, 500) << "the byte that leaves 499 waiting raises RTS";
    EXPECT_TRUE(RtsUp());
    for (int i = 0; i < 1000 && got.size() < bytes.size(); ++i) {
      Pump(1);
      got += TakeAll();
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(port->ReceiveOverflows, 0);
    PortOps.PortClose(port);
    RemoveUarts();
  }
}

TEST_F(UartFlowTest, CtsLowHoldsTheTransmitterUntilModemStatusInterrupt) {
  for (UartChipType type : kAllTypes) {
    OpenCom1(type);
    KitFlow();
    line.can_transmit = false;
    Pump();
    EXPECT_FALSE(port->ModemStatus & 0x10);
    for (char c : std::string("held back")) PortOps.PortPutChar(port, c);
    Pump();
    EXPECT_EQ(line.sent, "");
    EXPECT_EQ(port->TransmitCount, 9);
    EXPECT_EQ(port->TransmitHold, 1);
    EXPECT_EQ(PortOps.PortHardwareFlowState(port), 2);
    line.can_transmit = true;
    Pump();
    EXPECT_EQ(line.sent, "held back");
    EXPECT_EQ(port->TransmitCount, 0);
    EXPECT_TRUE(port->ModemStatus & 0x01) << "the CTS change bit stays set once seen";
    PortOps.PortClose(port);
    RemoveUarts();
  }
}

TEST_F(UartFlowTest, XonXoffNeverReachTheRing) {
  OpenCom1(UartChipType::k16550A);
  PortOps.PortSoftwareFlow(port, true, 0, 0, 2);
  ASSERT_EQ(PortStatus, 0);
  line.Send("ab\x13");
  Pump();
  EXPECT_TRUE(port->RemoteXoff);
  for (char c : std::string("out")) PortOps.PortPutChar(port, c);
  Pump();
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(PortOps.PortSoftwareFlowState(port), 2);
  line.Send(
      "cd\x11"
      "ef");
  Pump();
  EXPECT_FALSE(port->RemoteXoff);
  EXPECT_EQ(line.sent, "out");
  EXPECT_EQ(TakeAll(), "abcdef");
}

TEST_F(UartFlowTest, SoftwareFlowSendsXoffAndXon) {
  OpenCom1(UartChipType::k16450, 100, 100);
  PortOps.PortSoftwareFlow(port, true, 50, 20, 1);
  ASSERT_EQ(PortStatus, 0);
  line.Send(Pattern(60));
  Pump(500);
  EXPECT_TRUE(port->LocalXoff);
  EXPECT_EQ(line.sent, "\x13");
  std::uint8_t byte;
  while (port->ReceiveCount >= 20) PortOps.PortGetChar(port, byte);
  EXPECT_FALSE(port->LocalXoff);
  Pump();
  EXPECT_EQ(line.sent, "\x13\x11");
  // Bad levels leave the setting as it was.
  PortOps.PortSoftwareFlow(port, true, 5, 20, 1);
  EXPECT_EQ(PortStatus, kPortBadFlowLevels);
  EXPECT_EQ(port->SoftStopLevel, 50);
}

TEST_F(UartFlowTest, FlowCharactersAndRelease) {
  OpenCom1(UartChipType::k16450);
  PortOps.PortFlowCharacters(port, 'Q', 'Q', false);
  EXPECT_EQ(port->XonChar, 17);
  EXPECT_EQ(port->XoffChar, 19);
  PortOps.PortSoftwareFlow(port, true, 0, 0, 2);
  line.Send("\x13");
  Pump();
  PortOps.PortPutChar(port, 'z');
  Pump();
  EXPECT_EQ(line.sent, "");
  PortOps.PortFlowCharacters(port, 'S', 'T', true);
  Pump();
  EXPECT_EQ(line.sent, "z");
  EXPECT_EQ(port->XonChar, 'S');
  EXPECT_EQ(port->XoffChar, 'T');
}

TEST_F(UartFlowTest, HardwareFlowArguments) {
  OpenCom1(UartChipType::k16450);
  struct Case {
    std::uint16_t stop, resume, lines, status;
  };
  const Case cases[] = {
      {4000, 500, 0, kPortBadArgument},
      {9, 9, 2, kPortBadFlowLevels},
      {5001, 500, 2, kPortBadFlowLevels},
      {100, 101, 1, kPortBadFlowLevels},
      {0, 0, 8, 0},
      {4000, 500, 10, 0},
  };
  for (const Case& c : cases) {
    PortSetHardwareFlow(port, c.stop, c.resume, c.lines);
    EXPECT_EQ(PortStatus, c.status) << c.lines << " " << c.stop;
  }
  EXPECT_EQ(port->FlowLines, 2);
  EXPECT_EQ(port->FlowLineLevels, 2);
  EXPECT_EQ(port->ModemStatusWatched, 0x10);
  EXPECT_EQ(port->ModemStatusRequired, 0x10);
  PortSetHardwareFlow(port, 4000, 500, 1 | 4 | 16 | 64);
  EXPECT_EQ(port->FlowLines, 1);
  EXPECT_EQ(port->FlowLineLevels, 0);
  EXPECT_EQ(port->ModemStatusWatched, 0x20);
  EXPECT_EQ(port->ModemStatusRequired, 0);
}

TEST_F(UartFlowTest, OverrunReportedBeforeRingOverflow) {
  OpenCom1(UartChipType::k16450, 10, 10);
  {
    // Two bytes arrive while interrupts are off: the second overruns and
    // takes the first one's place in the holding register.
    InterruptsOff off;
    chip->ReceiveByte('1');
    chip->ReceiveByte('x');
  }
  Pump();
  ASSERT_EQ(port->ReceiveCount, 1);
  for (char c : std::string("23456789AB")) {
    chip->ReceiveByte(c);
    Pump(2);
  }
  EXPECT_EQ(port->ReceiveCount, 10);
  EXPECT_EQ(port->ReceiveOverflows, 1);
  struct Step {
    char byte;
    std::uint16_t status;
  };
  const Step steps[] = {{'x', 12901}, {'2', 12921}, {'3', 0}};
  for (const Step& s : steps) {
    std::uint8_t byte = 0;
    PortOps.PortGetChar(port, byte);
    EXPECT_EQ(byte, s.byte);
    EXPECT_EQ(PortStatus, s.status);
  }
  port->StripErrorClass = true;
  chip->ReceiveByte('p', kLsrParityError);
  Pump();
  std::uint8_t byte = 0;
  while (port->ReceiveCount > 1) PortOps.PortGetChar(port, byte);
  PortOps.PortGetChar(port, byte);
  EXPECT_EQ(byte, 'p');
  EXPECT_EQ(PortStatus, 0) << "the parity bit was taken by an earlier call";
}

TEST_F(UartFlowTest, PeekAndEmptyRing) {
  OpenCom1(UartChipType::k16550A, 10, 10);
  std::uint8_t byte = 0;
  PortOps.PortGetChar(port, byte);
  EXPECT_EQ(byte, 255);
  EXPECT_EQ(PortStatus, 2922);
  line.Send("0123456789");
  Pump();
  std::string taken;
  for (int i = 0; i < 8; ++i) {
    PortOps.PortGetChar(port, byte);
    taken += static_cast<char>(byte);
  }
  line.Send("ab");  // the ring wraps
  Pump();
  const struct {
    std::uint16_t position;
    std::uint8_t byte;
    std::uint16_t status;
  } cases[] = {{1, '8', 0}, {3, 'a', 0}, {4, 'b', 0}, {5, 255, 2922}};
  for (const auto& c : cases) {
    PortOps.PortPeekChar(port, byte, c.position);
    EXPECT_EQ(byte, c.byte) << c.position;
    EXPECT_EQ(PortStatus, c.status) << c.position;
  }
  EXPECT_EQ(TakeAll(), "89ab");
  line.Send("xy");
  Pump();
  PortOps.PortPeekChar(port, byte, 3);
  EXPECT_EQ(byte, 255);
  EXPECT_EQ(PortStatus, 2922);
  std::uint16_t rf, tf, ru, tu;
  PortOps.PortBufferStatus(port, rf, tf, ru, tu);
  EXPECT_EQ(rf, 8);
  EXPECT_EQ(ru, 2);
  EXPECT_EQ(tf, 10);
  EXPECT_EQ(tu, 0);
}

TEST_F(UartFlowTest, FlushReleasesHeldReception) {
  OpenCom1(UartChipType::k16550A, 100, 100);
  PortSetHardwareFlow(port, 50, 20, 2);
  line.Send(Pattern(80));
  Pump(500);
  ASSERT_TRUE(port->ReceiveHeld);
  EXPECT_FALSE(RtsUp());
  PortFlushInput(port);
  // What the FIFO still held, and what the raised RTS let in since.
  EXPECT_LE(port->ReceiveCount, 2 * 16);
  EXPECT_FALSE(port->ReceiveHeld);
  EXPECT_TRUE(RtsUp());
}

TEST_F(UartFlowTest, SendBreak) {
  OpenCom1(UartChipType::k16450);
  PortOps.PortSendBreak(port);
  EXPECT_EQ(line.breaks, 1);
  Pump();
  EXPECT_EQ(line.sent, std::string(1, '\0'));
  EXPECT_EQ(chip->Registers().lcr & kLcrBreak, 0);
}

// A peer that takes a few bytes now and then, and one that takes everything.
TEST_F(UartFlowTest, MegabyteEachWayNothingLost) {
  const std::size_t kSize = 1 << 20;
  const std::string to_door = Pattern(kSize, 7);
  const std::string from_door = Pattern(kSize, 9);
  for (UartChipType type : {UartChipType::k8250B, UartChipType::k16550A}) {
    for (bool slow : {true, false}) {
      OpenCom1(type);
      if (type == UartChipType::k16550A) UartSetFifo(0x3F8, true, 14);
      KitFlow();
      line.Send(to_door);
      if (slow) line.accept_budget = 0;
      std::string got;
      std::size_t put = 0;
      bool saw_rts_drop = false, saw_cts_hold = false;
      std::uint8_t byte;
      for (long round = 0; (got.size() < kSize || line.sent.size() < kSize); ++round) {
        ASSERT_LT(round, 20'000'000)
            << "stalled " << int(type) << slow << " got " << got.size() << " sent "
            << line.sent.size() << " put " << put << " tc " << port->TransmitCount << " hold "
            << int(port->TransmitHold) << " rc " << port->ReceiveCount;
        // The slow peer's host makes room for a few bytes now and then; room
        // stays until it is used, as in a socket's send buffer.
        if (slow && round % 64 == 0) line.accept_budget += 512;
        saw_rts_drop |= !RtsUp();
        saw_cts_hold |= port->TransmitHold == 1;
        // The slow door reads a byte now and then while it writes, slower
        // than the line delivers, so its ring fills and RTS must drop.
        const int reads = slow ? (round % 4 == 0 ? 1 : 0) : 64;
        for (int i = 0; i < reads && port->ReceiveCount > 0; ++i) {
          PortOps.PortGetChar(port, byte);
          ASSERT_EQ(PortStatus, 0);
          got += static_cast<char>(byte);
        }
        while (put < kSize && PortOps.PortTransmitReady(port))
          PortOps.PortPutChar(port, static_cast<std::uint8_t>(from_door[put++]));
        ServiceInterrupts();
      }
      EXPECT_TRUE(got == to_door);
      EXPECT_TRUE(line.sent == from_door);
      EXPECT_EQ(port->ReceiveOverflows, 0);
      if (slow) {
        EXPECT_TRUE(saw_rts_drop);
        EXPECT_TRUE(saw_cts_hold);
      }
      line.sent.clear();
      line.accept_budget = std::numeric_limits<std::size_t>::max();
      PortOps.PortClose(port);
      RemoveUarts();
    }
  }
}

}  // namespace

namespace {

// A chip left with its divisor latch open answers the data register with the
// divisor and never clears its received-data condition: the handler gives up
// after its pass limit instead of freezing the program. The IRQ line stays
// high without a new edge, so service resumes once the port is set up again.
TEST_F(UartFlowTest, StuckChipDoesNotFreezeTheProgram) {
  OpenCom1(UartChipType::k16450);
  PortOut(0x3F8 + kUartLcr, PortIn(0x3F8 + kUartLcr) | kLcrDlab);
  chip->ReceiveByte('x');
  ServiceInterrupts();
  EXPECT_EQ(port->ReceiveCount, port->ReceiveSize) << "filled with the divisor's low byte";
  PortOut(0x3F8 + kUartLcr, PortIn(0x3F8 + kUartLcr) & ~kLcrDlab);
  PortFlushInput(port);
  PortOps.PortDeactivate(port, false);
  PortOps.PortActivate(port, false);
  line.Send("y");
  Pump();
  EXPECT_EQ(TakeAll(), "y");
}

}  // namespace

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "bbs_fixture.h"

namespace {

// The caller's end over TCP: sends one stream and reads the other, at full
// speed or in small sips with pauses.
class TcpCaller {
 public:
  TcpCaller(std::string to_door, std::size_t expect, bool slow)
      : to_door_(std::move(to_door)), expect_(expect), slow_(slow) {
    listen_fd_ = test_support::ListenOnLoopback(port_);
    thread_ = std::thread([this] {
      conn_ = accept(listen_fd_, nullptr, nullptr);
      if (conn_ < 0) return;
      std::thread sender([this] {
        std::size_t at = 0;
        while (at < to_door_.size()) {
          const ssize_t n = write(conn_, to_door_.data() + at, to_door_.size() - at);
          if (n <= 0) return;
          at += static_cast<std::size_t>(n);
        }
      });
      char buffer[65536];
      while (received_.size() < expect_) {
        const ssize_t n = read(conn_, buffer, slow_ ? 512 : sizeof buffer);
        if (n <= 0) break;
        received_.append(buffer, static_cast<std::size_t>(n));
        if (slow_) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      sender.join();
    });
  }
  ~TcpCaller() {
    if (thread_.joinable()) thread_.join();
    if (conn_ >= 0) close(conn_);
    close(listen_fd_);
  }
  std::string Address() const { return test_support::LoopbackLine(port_); }
  const std::string& Received() {
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  std::string to_door_;
  std::size_t expect_;
  bool slow_;
  int listen_fd_ = -1;
  int conn_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string received_;
};

// A megabyte each way over a real TCP line, the door reading slowly: RTS is
// really dropped in the chip's modem control register, and nothing is lost.
TEST_F(UartFlowTest, MegabyteEachWayOverTcp) {
  const std::size_t kSize = 1 << 20;
  const std::string to_door = Pattern(kSize, 3);
  const std::string from_door = Pattern(kSize, 5);
  for (bool slow : {true, false}) {
    TcpCaller caller(to_door, kSize, slow);
    HostSettings settings;
    settings.uart = UartChipType::k16550A;
    settings.screen = ScreenPresentation::kOff;
    settings.com_attachments[0] = ParseAttachmentSetting(caller.Address());
    StartEmulatedPc(settings);
    StartPortLayer();
    chip = UartAt(0x3F8);
    ASSERT_NE(chip, nullptr);
    UartIdentify(0x3F8, false);
    UartSetFifo(0x3F8, true, 8);
    PortOps.PortOpen(port, 0, 5000, 5000);
    ASSERT_EQ(PortStatus, 0);
    PortSetDtr(port, true);
    PortSetRts(port, true);
    KitFlow();
    std::string got;
    std::size_t put = 0;
    bool saw_rts_drop = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::uint8_t byte;
    for (long round = 0; got.size() < kSize || put < kSize || port->TransmitCount > 0; ++round) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "stalled at " << got.size();
      saw_rts_drop |= !RtsUp();
      // The door takes a byte now and then, so the ring fills up.
      if (round % 4 == 0 && port->ReceiveCount > 0) {
        PortOps.PortGetChar(port, byte);
        ASSERT_EQ(PortStatus, 0);
        got += static_cast<char>(byte);
      }
      while (put < kSize && PortOps.PortTransmitReady(port))
        PortOps.PortPutChar(port, static_cast<std::uint8_t>(from_door[put++]));
      // Nothing to take and no room to give: wait for the line, unless all is
      // done (nothing would end the wait then).
      const bool done = got.size() == kSize && put == kSize && port->TransmitCount == 0;
      if (!done && port->ReceiveCount == 0 && (put == kSize || !PortOps.PortTransmitReady(port))) {
        IdleWait();
      } else {
        ServiceInterrupts();
      }
    }
    for (int i = 0; i < 100; ++i) ServiceInterrupts();
    PortOps.PortClose(port);
    RemoveUarts();
    DrainSerialAttachments();      // as at the process end
    SetComAttachment(0, nullptr);  // closes the line
    EXPECT_TRUE(got == to_door) << slow;
    EXPECT_TRUE(caller.Received() == from_door) << slow << " " << caller.Received().size();
    EXPECT_EQ(port, nullptr);
    EXPECT_TRUE(saw_rts_drop) << slow;
  }
}

}  // namespace
