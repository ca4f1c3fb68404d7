// The serial attachments against real host descriptors: the MOSSGATE_COMn
// values, bytes in both directions without loss, CTS from the host's
// readiness, receive backpressure, hang-up, TCP connect and listen, and a
// pseudo-terminal standing in for a serial device.
#include "platform/lines/serial_attachment.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "bbs_fixture.h"
#include "platform/lines/attachment_stream.h"
#include "platform/pc/machine.h"
#include "platform/runtime.h"
#include "platform/settings/host_settings.h"

namespace {

using Type = AttachmentSetting::Type;

TEST(AttachmentSetting, ParsesEveryKindAndRefusesTheRest) {
  struct Case {
    const char* value;
    bool ok;
    Type type;
    const char* host;
    int port;
    int fd;
  };
  const Case cases[] = {
      {"connect:127.0.0.1:2323", true, Type::kConnect, "127.0.0.1", 2323, -1},
      {"connect:bbs.example:23", true, Type::kConnect, "bbs.example", 23, -1},
      {"connect:[::1]:23", true, Type::kConnect, "::1", 23, -1},
      {"listen:0.0.0.0:0", true, Type::kListen, "0.0.0.0", 0, -1},
      {"fd:5", true, Type::kFd, "", 0, 5},
      {"stdio", true, Type::kStdio, "", 0, -1},
      {"/dev/ttyS0", true, Type::kDevice, "", 0, -1},
      {"connect:127.0.0.1", false, Type::kStdio, "", 0, -1},
      {"connect:127.0.0.1:0", false, Type::kStdio, "", 0, -1},
      {"connect::23", false, Type::kStdio, "", 0, -1},
      {"connect:h:65536", false, Type::kStdio, "", 0, -1},
      {"connect:h:23x", false, Type::kStdio, "", 0, -1},
      {"fd:", false, Type::kStdio, "", 0, -1},
      {"fd:-1", false, Type::kStdio, "", 0, -1},
      {"/dev/", false, Type::kStdio, "", 0, -1},
      {"tcp:1.2.3.4:5", false, Type::kStdio, "", 0, -1},
      {"", false, Type::kStdio, "", 0, -1},
  };
  for (const Case& c : cases) {
    AttachmentSetting setting;
    std::string error;
    ASSERT_EQ(ParseAttachmentSetting(c.value, setting, error), c.ok) << c.value;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.value;
      continue;
    }
    EXPECT_EQ(setting.type, c.type) << c.value;
    EXPECT_EQ(setting.host, c.host) << c.value;
    EXPECT_EQ(setting.port, c.port) << c.value;
    if (c.type == Type::kFd) {
      EXPECT_EQ(setting.fd, c.fd) << c.value;
    }
  }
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
void TransmitAll(StreamAttachment& a, const std::string& data, const std::function<void()>& wait) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    sent +=
        a.Transmit(reinterpret_cast<const std::uint8_t*>(data.data()) + sent, data.size() - sent);
    if (sent < data.size()) wait();
  }
}

class SocketLine : public testing::Test {
 protected:
  int fds[2] = {-1, -1};  // [0] the attachment's, [1] the remote side's
  std::unique_ptr<StreamAttachment> line;

  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    line =
        std::make_unique<StreamAttachment>(StreamAttachment::Kind::kSocket, fds[0], fds[0], true);
  }
  void TearDown() override {
    line.reset();
    if (fds[1] >= 0) close(fds[1]);
  }
};

TEST_F(SocketLine, SmallWritesAreGatheredUntilTheLineIsPolled) {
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

TEST_F(SocketLine, CtsDropsWhileTheHostIsFullAndNothingIsLost) {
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

TEST_F(SocketLine, ReceivingStopsWhileTheBufferIsFull) {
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
    ASSERT_LE(line->ReceiveWaiting(), StreamAttachment::kReceiveBufferSize);
    const std::size_t n = line->Receive(buffer, sizeof buffer);
    received.append(reinterpret_cast<char*>(buffer), n);
  }
  writer.join();
  ASSERT_EQ(received.size(), data.size());
  EXPECT_TRUE(received == data);
}

TEST_F(SocketLine, HangUpDropsCarrierAndKeepsWhatWasSent) {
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

TEST_F(SocketLine, HangUpIsSeenEvenWhileTheReceiveBufferIsFull) {
  const std::string data = Pattern(StreamAttachment::kReceiveBufferSize + 100);
  ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  line->PollNow();
  ASSERT_EQ(line->ReceiveWaiting(), StreamAttachment::kReceiveBufferSize);
  shutdown(fds[1], SHUT_WR);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  line->PollNow();
  EXPECT_FALSE(line->Lines().dcd);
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
  AttachmentSetting setting;
  std::string error;
  ASSERT_TRUE(ParseAttachmentSetting(test_support::LoopbackLine(port), setting, error));
  auto line = OpenTcpAttachment(setting, "MOSSGATE_COM1");
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_TRUE(line->Lines().dcd);
  ASSERT_EQ(write(peer, "ATZ", 3), 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  line->PollNow();
  std::uint8_t buffer[8];
  EXPECT_EQ(line->Receive(buffer, sizeof buffer), 3u);
  line->Transmit(reinterpret_cast<const std::uint8_t*>("OK"), 2);
  line->PollNow();
  EXPECT_EQ(ReadAvailable(peer, 2), "OK");
  close(peer);
  close(listener);

  ASSERT_TRUE(ParseAttachmentSetting(test_support::LoopbackLine(FreePort()), setting, error));
  auto refused = OpenTcpAttachment(setting, "MOSSGATE_COM2");
  EXPECT_FALSE(refused->Lines().dcd);
  EXPECT_FALSE(refused->Lines().dsr);
}

TEST(TcpLine, ListenWaitsForOneCaller) {
  const int port = FreePort();
  AttachmentSetting setting;
  std::string error;
  ASSERT_TRUE(ParseAttachmentSetting("listen:127.0.0.1:" + std::to_string(port), setting, error));
  std::unique_ptr<StreamAttachment> line;
  std::thread waiting([&] { line = OpenTcpAttachment(setting, "MOSSGATE_COM1"); });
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
  AttachmentSetting setting;
  std::string error;
  ASSERT_TRUE(ParseAttachmentSetting("fd:" + std::to_string(fds[0]), setting, error));
  {
    auto line = OpenDescriptorAttachment(setting, "MOSSGATE_COM1");
    EXPECT_TRUE(line->Lines().dcd);
    const std::uint8_t raw[] = {0xFF, 0x00, 0x1B};
    line->Transmit(raw, sizeof raw);
    line->PollNow();
    EXPECT_EQ(ReadAvailable(fds[1], 3), std::string("\xFF\x00\x1B", 3)) << "raw 8-bit";
  }
  EXPECT_EQ(fcntl(fds[0], F_GETFD), 0) << "an inherited descriptor stays open";
  close(fds[0]);
  close(fds[1]);

  ASSERT_TRUE(ParseAttachmentSetting("fd:999", setting, error));
  EXPECT_FALSE(OpenDescriptorAttachment(setting, "MOSSGATE_COM1")->Lines().dcd);
}

TEST(DeviceLine, APseudoTerminalPassesBytesRawAndHangsUpWithItsOtherSide) {
  int master = -1, slave = -1;
  char name[256];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  close(slave);
  AttachmentSetting setting;
  std::string error;
  ASSERT_TRUE(ParseAttachmentSetting(name, setting, error));
  auto line = OpenDeviceAttachment(setting, "MOSSGATE_COM1");
  EXPECT_TRUE(line->Lines().dcd);

  const std::string in("a\r\x03\x7f\x1a\xff\n", 7);
  ASSERT_EQ(write(master, in.data(), in.size()), 7);
  std::string received;
  for (int i = 0; i < 200 && received.size() < in.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
  settings.com_attachments[0] = test_support::LoopbackLine(port);
  StartEmulatedPc(settings);
  const int peer = accept(listener, nullptr, nullptr);
  SerialAttachment* line = ComAttachment(0);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(ComAttachment(1), nullptr);
  EXPECT_TRUE(line->Lines().dcd);

  line->Transmit(reinterpret_cast<const std::uint8_t*>("IDLE"), 4);
  IdleWait();
  EXPECT_EQ(ReadAvailable(peer, 4), "IDLE");

  line->Transmit(reinterpret_cast<const std::uint8_t*>("POLL"), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The host is asked only every so many calls, and only after a pause.
  for (unsigned i = 0; i < StreamAttachment::kPollsPerClockRead; ++i) ServiceInterrupts();
  EXPECT_EQ(ReadAvailable(peer, 4), "POLL");

  close(peer);
  close(listener);
  HostSettings none;
  none.screen = ScreenPresentation::kOff;
  StartEmulatedPc(none);
  EXPECT_EQ(ComAttachment(0), nullptr);
}

}  // namespace
