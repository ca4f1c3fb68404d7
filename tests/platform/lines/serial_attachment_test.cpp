// The serial attachments against real host descriptors: the MOSSGATE_COMn
// values, bytes in both directions without loss, CTS from the host's
// readiness, receive backpressure, hang-up, telnet's wait for the answer and
// its answers, TCP connect and listen, a pseudo-terminal standing in for a
// serial device, and the UTF-8 coding of a caller's terminal.
#include "platform/lines/serial_attachment.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bbs_fixture.h"
#include "platform/host/cp437.h"
#include "platform/host/host_clock.h"
#include "platform/host/stop_request.h"
#include "platform/lines/descriptor_line.h"
#include "platform/lines/device_line.h"
#include "platform/lines/socket_line.h"
#include "platform/lines/tcp_line.h"
#include "platform/lines/utf8_coding.h"
#include "platform/pc/fossil_interface.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart_chip.h"
#include "platform/runtime.h"
#include "platform/settings/host_settings.h"

namespace {

// The monotonic clock as a test steps it; the attachments' intervals are
// passed by moving it, never by sleeping.
class SteppedClock {
 public:
  SteppedClock() {
    SetMonotonicClockForTests([] { return now; });
  }
  ~SteppedClock() { SetMonotonicClockForTests(nullptr); }
  void Advance(std::int64_t micros) { now += micros; }

 private:
  static inline std::int64_t now = 1'000'000'000;
};

AttachmentSetting Setting(const std::string& value) {
  const std::optional<AttachmentSetting> setting = ParseAttachmentSetting(value);
  EXPECT_TRUE(setting) << value;
  return setting.value_or(AttachmentSetting{});
}

std::string ReadAvailable(int fd, std::size_t at_least, int timeout_ms = 2000) {
  std::string data;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buffer[65536];
  while (data.size() < at_least && std::chrono::steady_clock::now() < until) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (poll(&p, 1, 10) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// Transmits all of data, moving bytes whenever the attachment is full.
void TransmitAll(HostLine& a, const std::string& data, const std::function<void()>& wait) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    sent +=
        a.Transmit(reinterpret_cast<const std::uint8_t*>(data.data()) + sent, data.size() - sent);
    if (sent < data.size()) wait();
  }
}

class SocketLines : public testing::Test {
 protected:
  int fds[2] = {-1, -1};  // [0] the attachment's, [1] the remote side's
  std::unique_ptr<HostLine> line;

  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    line = std::make_unique<SocketLine>(fds[0], fds[0], true);
  }
  void TearDown() override {
    line.reset();
    if (fds[1] >= 0) close(fds[1]);
  }
};

TEST_F(SocketLines, SmallWritesAreGatheredUntilTheLineIsPolled) {
  const std::string text = "HELLO\r\n";
  EXPECT_EQ(line->Transmit(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            text.size());
  EXPECT_FALSE(line->TransmitDrained());
  EXPECT_EQ(ReadAvailable(fds[1], 1, 20), "") << "not a syscall per write";
  line->PollNow();
  EXPECT_TRUE(line->TransmitDrained());
  EXPECT_EQ(ReadAvailable(fds[1], text.size()), text);

  const ModemLines lines = line->Lines();
  EXPECT_TRUE(lines.dcd && lines.dsr && lines.cts);
}

TEST_F(SocketLines, CtsDropsWhileTheHostIsFullAndNothingIsLost) {
  int small = 4096;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  const std::string data = Pattern(1 << 20);
  std::size_t sent = 0;
  while (line->CanTransmit()) {
    sent += line->Transmit(reinterpret_cast<const std::uint8_t*>(data.data()) + sent, 512);
    line->PollNow();
  }
  EXPECT_FALSE(line->Lines().cts) << "after " << sent << " bytes";
  EXPECT_TRUE(line->Lines().dcd);

  std::string received;
  std::thread reader([&] { received = ReadAvailable(fds[1], data.size(), 20000); });
  TransmitAll(*line, data.substr(sent), [&] {
    struct pollfd p {
      fds[0], POLLOUT, 0
    };
    poll(&p, 1, 10);
    line->PollNow();
  });
  line->FlushBlocking(2000);
  reader.join();
  ASSERT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data) << "bytes out of order or changed";
}

TEST_F(SocketLines, ReceivingStopsWhileTheBufferIsFull) {
  const std::string data = Pattern(200000);
  std::size_t written = 0;
  std::thread writer([&] {
    while (written < data.size()) {
      const ssize_t n = write(fds[1], data.data() + written, data.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
  });
  std::string received;
  std::uint8_t buffer[777];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (received.size() < data.size() && std::chrono::steady_clock::now() < until) {
    line->PollNow();
    ASSERT_LE(line->ReceiveWaiting(), HostLine::kReceiveBufferSize);
    const std::size_t n = line->Receive(buffer, sizeof buffer);
    received.append(reinterpret_cast<char*>(buffer), n);
  }
  writer.join();
  ASSERT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
}

TEST_F(SocketLines, HangUpDropsCarrierAndKeepsWhatWasSent) {
  ASSERT_EQ(write(fds[1], "BYE", 3), 3);
  close(fds[1]);
  fds[1] = -1;
  line->PollNow();
  const ModemLines lines = line->Lines();
  EXPECT_FALSE(lines.dcd);
  EXPECT_FALSE(lines.dsr);
  EXPECT_TRUE(lines.cts) << "output goes nowhere rather than hanging the sender";
  std::uint8_t buffer[8];
  EXPECT_EQ(line->Receive(buffer, sizeof buffer), 3u);
  EXPECT_EQ(line->Transmit(buffer, 3), 3u);
}

// Polled at platform calls, a full receive buffer is not read, and the
// hang-up is looked for once per check interval.
TEST_F(SocketLines, HangUpIsSeenEvenWhileTheReceiveBufferIsFull) {
  SteppedClock clock;
  const std::string data = Pattern(HostLine::kReceiveBufferSize + 100);
  ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  line->PollNow();
  ASSERT_EQ(line->ReceiveWaiting(), HostLine::kReceiveBufferSize);
  shutdown(fds[1], SHUT_WR);
  const auto poll_a_while = [&] {
    for (unsigned i = 0; i < SerialAttachment::kPollsPerClockRead; ++i) line->Poll();
  };
  clock.Advance(HostLine::kHostIoInterval);
  poll_a_while();
  EXPECT_TRUE(line->Lines().dcd) << "checked a moment ago";
  clock.Advance(HostLine::kHangUpCheckInterval);
  poll_a_while();
  EXPECT_FALSE(line->Lines().dcd);
  EXPECT_EQ(line->ReceiveWaiting(), HostLine::kReceiveBufferSize) << "what came is kept";
}

// True once `holds` does, within two seconds: for what another thread brings.
template <typename Condition>
bool Eventually(Condition holds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// A modem status read is current however long nothing polled the line: a
// caller who hung up while the program was busy is seen by the status read
// alone, and a line whose caller was gone before it was made shows no
// carrier at its first read.
TEST_F(SocketLines, ModemStatusShowsAHangUpWithoutAnyPoll) {
  line->LookAtLine();
  EXPECT_TRUE(line->Lines().dcd);
  close(fds[1]);
  fds[1] = -1;
  EXPECT_TRUE(Eventually([&] {
    line->LookAtLine();
    return !line->Lines().dcd;
  }));
  EXPECT_FALSE(line->Lines().dsr);

  int gone[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, gone), 0);
  close(gone[1]);
  SocketLine late(gone[0], gone[0], true);
  late.LookAtLine();
  EXPECT_FALSE(late.Lines().dcd);
}

// A clock that has run out whenever it is read: a wait for the caller ends
// by its time at once.
class RunOutClock {
 public:
  RunOutClock() {
    SetMonotonicClockForTests([] { return now += HostLine::kTelnetAnswerWait; });
  }
  ~RunOutClock() { SetMonotonicClockForTests(nullptr); }

 private:
  static inline std::int64_t now = 0;
};

// A telnet line sends its offer at once. Where the door opens the session
// (connect:, listen:) the line opens once the caller has answered binary
// mode, has hung up, a stop was asked for, or the wait is over; on the BBS's
// session (fd:, stdio) at once. The door's bytes then go out as the caller
// answered, as binary both ways when it did not; a caller who says
// otherwise later is answered.
TEST(TelnetLine, TheDoorsBytesGoOutAsTheCallerAnswered) {
  struct Case {
    const char* what;
    bool await_answer;
    std::string before;  // from the caller before the line opens
    bool stop;           // a stop was asked for before
    bool run_out;        // the wait is over as soon as it begins
    std::string after;   // what follows the offer on the line
  };
  const std::string offer("\xFF\xFB\x00\xFF\xFD\x00\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x01", 15);
  const std::string refused("\xFF\xFE\x00", 3);
  const std::string binary = "a\rb\xFF\xFF";
  const std::string not_binary("a\r\0b\xFF\xFF", 6);
  const Case cases[] = {
      {"the BBS's session, silent caller", false, "", false, false, binary},
      {"the BBS's session, refused", false, refused, false, false,
       std::string("\xFF\xFC\x00", 3) + not_binary},
      {"agreed", true, std::string("\xFF\xFD\x00", 3), false, false, binary},
      {"refused", true, refused, false, false, not_binary},
      {"silent caller, the wait is over", true, "", false, true, binary},
      {"silent caller, a stop", true, "", true, false, binary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<SteppedClock> stepped;
    std::optional<RunOutClock> run_out;
    if (c.run_out) {
      run_out.emplace();
    } else {
      stepped.emplace();
    }
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    SocketLine line(fds[0], fds[0], true);
    ASSERT_EQ(write(fds[1], c.before.data(), c.before.size()),
              static_cast<ssize_t>(c.before.size()));
    if (c.stop) RequestStop(SIGTERM);
    line.SpeakTelnet(c.await_answer);
    ClearStopRequest();
    EXPECT_EQ(ReadAvailable(fds[1], offer.size()), offer);
    line.PollNow();
    const std::uint8_t data[] = {'a', '\r', 'b', 0xFF};
    EXPECT_EQ(line.Transmit(data, sizeof data), sizeof data);
    line.PollNow();
    EXPECT_EQ(ReadAvailable(fds[1], c.after.size()), c.after) << "not held";
    close(fds[1]);
  }
}

// A caller who hangs up while the door waits for the answer ends the wait:
// the line has no carrier.
TEST(TelnetLine, AHangUpEndsTheWaitForTheAnswer) {
  SteppedClock clock;
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  SocketLine line(fds[0], fds[0], true);
  close(fds[1]);
  line.SpeakTelnet(true);
  EXPECT_FALSE(line.Lines().dcd);
}

// Answers owed to the caller wait while the door's output fills the line,
// none is dropped however many the caller asks for, and the caller's bytes
// wait unread while no answer to them would fit.
TEST(TelnetLine, NoAnswerIsDroppedWhileTheOutputIsFull) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const int small = 4096;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  SocketLine line(fds[0], fds[0], true);
  line.SpeakTelnet(false);
  ASSERT_EQ(ReadAvailable(fds[1], TelnetCodec::kOfferSize).size(), TelnetCodec::kOfferSize);
  // The door fills the host's buffer and its own.
  const std::vector<std::uint8_t> text(HostLine::kTransmitBufferSize, 'x');
  std::size_t sent = 0;
  for (int round = 0; round < 64 && line.CanTransmit(); ++round) {
    sent += line.Transmit(text.data(), text.size());
    line.PollNow();
  }
  ASSERT_FALSE(line.CanTransmit());
  // More requests than the answer queue holds: each is an unknown option
  // the door refuses.
  const std::size_t requests = 2 * HostLine::kTelnetAnswerQueueSize / TelnetCodec::kReplySize;
  std::string asked;
  for (std::size_t i = 0; i < requests; ++i) asked += std::string("\xFF\xFD\x18", 3);
  ASSERT_EQ(write(fds[1], asked.data(), asked.size()), static_cast<ssize_t>(asked.size()));
  line.PollNow();
  int unread = 0;
  ASSERT_EQ(ioctl(fds[0], FIONREAD, &unread), 0);
  EXPECT_GT(unread, 0) << "read only as far as the answers fit";
  // The caller reads: the door's bytes, then the answers, all of them.
  std::string wire, got;
  do {
    line.PollNow();
    got = ReadAvailable(fds[1], 1, 100);
    wire += got;
  } while (!got.empty());
  EXPECT_EQ(wire.substr(0, sent), std::string(sent, 'x'));
  std::string answers;
  for (std::size_t i = 0; i < requests; ++i) answers += std::string("\xFF\xFC\x18", 3);
  EXPECT_TRUE(wire.substr(sent) == answers)
      << (wire.size() - sent) / TelnetCodec::kReplySize << " answers of " << requests;
  close(fds[1]);
}

// A free TCP port on the loopback interface.
int FreePort() {
  int port = 0;
  close(test_support::ListenOnLoopback(port));
  return port;
}

TEST(TcpLine, ConnectCarriesBytesAndARefusalIsNoCarrier) {
  int port = 0;
  const int listener = test_support::ListenOnLoopback(port, 4);
  auto line = OpenTcpLine(Setting(test_support::LoopbackLine(port)), "MOSSGATE_COM1");
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(line->Lines().dcd);
  ASSERT_EQ(write(peer, "ATZ", 3), 3);
  struct pollfd readable {
    line->WaitDescriptor(), POLLIN, 0
  };
  ASSERT_EQ(poll(&readable, 1, 2000), 1);
  line->PollNow();
  std::uint8_t buffer[8];
  EXPECT_EQ(line->Receive(buffer, sizeof buffer), 3u);
  line->Transmit(reinterpret_cast<const std::uint8_t*>("OK"), 2);
  line->PollNow();
  EXPECT_EQ(ReadAvailable(peer, 2), "OK");
  close(peer);
  close(listener);

  auto refused = OpenTcpLine(Setting(test_support::LoopbackLine(FreePort())), "MOSSGATE_COM2");
  EXPECT_FALSE(refused->Lines().dcd);
  EXPECT_FALSE(refused->Lines().dsr);
}

TEST(TcpLine, ListenWaitsForOneCaller) {
  const int port = FreePort();
  const AttachmentSetting setting = Setting("listen:127.0.0.1:" + std::to_string(port));
  std::unique_ptr<HostLine> line;
  std::thread waiting([&] { line = OpenTcpLine(setting, "MOSSGATE_COM1"); });
  int caller = -1;
  for (int attempt = 0; attempt < 200 && caller < 0; ++attempt) {
    caller = test_support::ConnectToLoopback(port);
    if (caller < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  waiting.join();
  ASSERT_GE(caller, 0);
  EXPECT_TRUE(line->Lines().dcd);
  line->Transmit(reinterpret_cast<const std::uint8_t*>("WELCOME"), 7);
  line->FlushBlocking(1000);
  EXPECT_EQ(ReadAvailable(caller, 7), "WELCOME");
  close(caller);
}

TEST(DescriptorLine, AnInheritedSocketIsALineAndAClosedNumberIsNone) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  {
    auto line = OpenDescriptorLine(Setting("fd:" + std::to_string(fds[0])), "MOSSGATE_COM1");
    EXPECT_TRUE(line->Lines().dcd);
    const std::uint8_t raw[] = {0xFF, 0x00, 0x1B};
    line->Transmit(raw, sizeof raw);
    line->PollNow();
    EXPECT_EQ(ReadAvailable(fds[1], 3), std::string("\xFF\x00\x1B", 3)) << "raw 8-bit";
  }
  EXPECT_EQ(fcntl(fds[0], F_GETFD), 0) << "an inherited descriptor stays open";
  close(fds[0]);
  close(fds[1]);

  EXPECT_FALSE(OpenDescriptorLine(Setting("fd:999"), "MOSSGATE_COM1")->Lines().dcd);
}

TEST(DeviceLine, APseudoTerminalPassesBytesRawAndHangsUpWithItsOtherSide) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);
  auto line = OpenDeviceLine(Setting(name), "MOSSGATE_COM1");
  EXPECT_TRUE(line->Lines().dcd);

  const std::string in("a\r\x03\x7f\x1a\xff\n", 7);
  ASSERT_EQ(write(master, in.data(), in.size()), 7);
  std::string received;
  for (int i = 0; i < 200 && received.size() < in.size(); ++i) {
    struct pollfd readable {
      line->WaitDescriptor(), POLLIN, 0
    };
    poll(&readable, 1, 10);
    line->PollNow();
    std::uint8_t buffer[16];
    received.append(reinterpret_cast<char*>(buffer), line->Receive(buffer, sizeof buffer));
  }
  EXPECT_EQ(received, in) << "no line editing, no signals, no CR translation";
  line->Transmit(reinterpret_cast<const std::uint8_t*>("x\n"), 2);
  line->PollNow();
  EXPECT_EQ(ReadAvailable(master, 2), "x\n") << "no echo, no LF translation";

  line->SetLineFormat(9600, 7, 'E', 2);
  struct termios mode;
  const int probe = open(name, O_RDWR | O_NOCTTY);
  ASSERT_EQ(tcgetattr(probe, &mode), 0);
  close(probe);
  EXPECT_EQ(cfgetospeed(&mode), B9600);
  EXPECT_TRUE(mode.c_cflag & CSTOPB);  // (a pseudo-terminal always keeps 8 bits, no parity)
  EXPECT_TRUE(mode.c_cflag & CLOCAL) << "carrier is read, not obeyed by the kernel";
  EXPECT_FALSE(mode.c_cflag & HUPCL) << "closing must not hang the caller up";

  close(master);
  line->PollNow();
  EXPECT_FALSE(line->Lines().dcd);
}

// The attachments as the emulated PC brings them up: the poller and the
// idle waiter move the bytes without being asked.
TEST(AttachedPc, IdleAndPlatformCallsMoveTheBytes) {
  int port = 0;
  const int listener = test_support::ListenOnLoopback(port, 4);
  HostSettings settings;
  settings.screen = ScreenPresentation::kOff;
  settings.com_attachments[0] = ParseAttachmentSetting(test_support::LoopbackLine(port));
  StartEmulatedPc(settings);
  const int peer = accept(listener, nullptr, nullptr);
  SerialAttachment* line = ComAttachment(0);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(ComAttachment(1), nullptr);
  EXPECT_TRUE(line->Lines().dcd);

  line->Transmit(reinterpret_cast<const std::uint8_t*>("IDLE"), 4);
  IdleWait();
  EXPECT_EQ(ReadAvailable(peer, 4), "IDLE");

  SteppedClock clock;
  line->Transmit(reinterpret_cast<const std::uint8_t*>("POLL"), 4);
  // The host is asked only every so many calls, and only after a pause.
  for (unsigned i = 0; i < SerialAttachment::kPollsPerClockRead; ++i) ServiceInterrupts();
  EXPECT_EQ(ReadAvailable(peer, 4, 20), "") << "within the interval";
  clock.Advance(HostLine::kHostIoInterval);
  for (unsigned i = 0; i < SerialAttachment::kPollsPerClockRead; ++i) ServiceInterrupts();
  EXPECT_EQ(ReadAvailable(peer, 4), "POLL");

  close(peer);
  close(listener);
  HostSettings none;
  none.screen = ScreenPresentation::kOff;
  StartEmulatedPc(none);
  EXPECT_EQ(ComAttachment(0), nullptr);
}

// A driver's modem status read, the UART's MSR and the FOSSIL's status: a
// caller who hangs up while the program is busy (no platform call but the
// reads themselves) is seen by the reads.
TEST(AttachedPc, AModemStatusReadAfterABusySpellShowsTheHangUp) {
  for (bool fossil : {false, true}) {
    SCOPED_TRACE(fossil ? "FOSSIL status" : "UART MSR");
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    HostSettings settings;
    settings.screen = ScreenPresentation::kOff;
    settings.fossil = fossil;
    settings.com_attachments[0] = ParseAttachmentSetting("fd:" + std::to_string(fds[0]));
    StartEmulatedPc(settings);
    const auto carrier = [fossil] {
      if (!fossil) return (PortIn(0x3F8 + kUartMsr) & kMsrDcd) != 0;
      Registers r;
      r.set_ah(kFossilRequestStatus);
      r.dx = 0;
      Intr(kFossilVector, r);
      return (r.al() & kFossilModemDcd) != 0;
    };
    EXPECT_TRUE(carrier());
    close(fds[1]);
    EXPECT_TRUE(Eventually([&] { return !carrier(); }));
    HostSettings none;
    none.screen = ScreenPresentation::kOff;
    StartEmulatedPc(none);
    close(fds[0]);
  }
}

// The resident FOSSIL's status on a plain stream follows the line, however
// many calls go by between the line's changes: a byte sent, the host taking
// it, bytes from the caller, the caller gone.
TEST(AttachedPc, TheFossilStatusOnAStreamFollowsTheLine) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  HostSettings settings;
  settings.screen = ScreenPresentation::kOff;
  settings.fossil = true;
  settings.com_attachments[0] = ParseAttachmentSetting("fd:" + std::to_string(fds[0]));
  StartEmulatedPc(settings);
  SteppedClock clock;
  const auto call = [](std::uint8_t function, std::uint8_t al = 0) {
    Registers r;
    r.set_ah(function);
    r.set_al(al);
    Intr(kFossilVector, r);
    return r.ax;
  };
  // The line looks at its host after a pause, on every so many calls.
  const auto host_look = [&] {
    clock.Advance(HostLine::kHostIoInterval);
    for (unsigned i = 0; i < SerialAttachment::kPollsPerClockRead; ++i) call(kFossilRequestStatus);
  };
  call(kFossilInitialise);
  struct Step {
    const char* name;
    std::function<void()> action;
    std::uint16_t status;
    bool in_a_while;  // the hang-up watch notes the hang-up when it gets to run
  };
  const Step steps[] = {
      {"idle", [] {}, 0x60B8, false},
      {"a byte sent", [&] { call(kFossilTransmitWait, 'A'); }, 0x20B8, false},
      {"taken by the host",
       [&] {
         host_look();
         EXPECT_EQ(ReadAvailable(fds[1], 1), "A");
       },
       0x60B8, false},
      {"the caller sends", [&] { ASSERT_EQ(write(fds[1], "xy", 2), 2); }, 0x60B8, false},
      {"seen at the host look", host_look, 0x61B8, false},
      {"one read", [&] { EXPECT_EQ(call(kFossilReceiveWait) & 0xFF, 'x'); }, 0x61B8, false},
      {"both read", [&] { EXPECT_EQ(call(kFossilReceiveWait) & 0xFF, 'y'); }, 0x60B8, false},
      {"the caller hangs up", [&] { close(fds[1]); }, 0x6018, true},
  };
  for (const Step& step : steps) {
    step.action();
    if (step.in_a_while) {
      EXPECT_TRUE(Eventually([&] { return call(kFossilRequestStatus) == step.status; }));
    }
    EXPECT_EQ(call(kFossilRequestStatus), step.status) << step.name;
    EXPECT_EQ(call(kFossilRequestStatus), step.status) << step.name << ", asked again";
  }
  HostSettings none;
  none.screen = ScreenPresentation::kOff;
  StartEmulatedPc(none);
  close(fds[0]);
}

// A caller whose terminal speaks UTF-8, on a serial device (a pty) and on a
// telnet socket: what it types reaches the port as CP437, é as 130, a
// character split between two writes whole, a telnet command inside a
// character taken out first and answered; the port's CP437 goes out as
// UTF-8, byte 255 as its glyph and never doubled, the CR as it was.
TEST(Utf8Line, ACallersUtf8IsThePortsCp437BothWays) {
  struct Case {
    const char* what;
    bool telnet;
    std::vector<std::string> typed;  // written one after the other, the line read between
    std::string port;                // what the port receives
    std::string wire;                // what the caller gets, after the offer on a telnet line
  };
  const std::string door = "\xC9\xCD\xBB\xFF\r\n";
  const Case cases[] = {
      {"serial device",
       false,
       {"\xC3", "\xA9 \xE2\x95", "\x94\xE2\x82\xAC!\x80"},
       "\x82 \xC9?!?",
       "\u2554\u2550\u2557\u00A0\r\n"},
      {"telnet socket",
       true,
       {"\xC3\xFF\xF1", "\xA9\xFF\xFF", std::string("\xFF\xFD\x18", 3) + "A"},
       "\x82?A",
       "\xFF\xFC\x18\u2554\u2550\u2557\u00A0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int caller = -1, own = -1;
    std::unique_ptr<HostLine> line;
    if (c.telnet) {
      int fds[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      caller = fds[1];
      own = fds[0];
      line = OpenDescriptorLine(Setting("fd:" + std::to_string(own) + ",telnet,utf8"), "COM1");
    } else {
      char name[256];
      ASSERT_EQ(openpty(&caller, &own, name, nullptr, nullptr), 0);
      line = OpenDeviceLine(Setting(std::string(name) + ",utf8"), "COM1");
    }
    line->SpeakUtf8();
    if (c.telnet) {
      line->SpeakTelnet(false);
      ASSERT_EQ(ReadAvailable(caller, TelnetCodec::kOfferSize).size(), TelnetCodec::kOfferSize);
    }
    std::string received;
    for (const std::string& piece : c.typed) {
      ASSERT_EQ(write(caller, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      struct pollfd readable {
        line->WaitDescriptor(), POLLIN, 0
      };
      ASSERT_EQ(poll(&readable, 1, 2000), 1);
      line->PollNow();
      std::uint8_t buffer[16];
      received.append(reinterpret_cast<char*>(buffer), line->Receive(buffer, sizeof buffer));
      if (&piece == &c.typed.front()) {
        EXPECT_EQ(received, "") << "half a character waits";
      }
    }
    EXPECT_EQ(received, c.port);
    EXPECT_EQ(line->Transmit(reinterpret_cast<const std::uint8_t*>(door.data()), door.size()),
              door.size())
        << "the port counts its own bytes";
    line->PollNow();
    EXPECT_EQ(ReadAvailable(caller, c.wire.size()), c.wire);
    line.reset();
    close(caller);
    close(own);
  }
}

// The port flow-controls its CP437 bytes: CTS drops while the coded bytes
// fill the host and the line, and what the port counted as taken reaches the
// caller whole, every character, none cut or lost.
TEST(Utf8Line, WhatThePortCountedReachesTheCallerWhole) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const int small = 4096;
  setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  SocketLine line(fds[0], fds[0], true);
  line.SpeakUtf8();
  const std::string data = Pattern(1 << 20);
  std::size_t sent = 0;
  while (line.CanTransmit()) {
    sent += line.Transmit(reinterpret_cast<const std::uint8_t*>(data.data()) + sent, 777);
    line.PollNow();
  }
  EXPECT_FALSE(line.Lines().cts);
  ASSERT_LT(sent, data.size());
  std::string expected;
  for (std::size_t i = 0; i < sent; ++i) {
    const auto b = static_cast<std::uint8_t>(data[i]);
    if (b < 0x80) {
      expected.push_back(data[i]);
    } else {
      AppendCp437Utf8(expected, b);
    }
  }
  std::string wire;
  for (int round = 0; round < 1000 && wire.size() < expected.size(); ++round) {
    line.PollNow();
    wire += ReadAvailable(fds[1], 1);
  }
  EXPECT_TRUE(wire == expected) << sent << " bytes counted; " << wire.size() << " of "
                                << expected.size() << " coded bytes arrived";
  EXPECT_TRUE(line.TransmitDrained());
  close(fds[1]);
}

}  // namespace
