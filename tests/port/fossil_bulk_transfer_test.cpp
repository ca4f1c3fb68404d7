// A megabyte each way through the resident FOSSIL over a real TCP line on
// 127.0.0.1: out through the caller output path to a caller that reads
// slowly (the line fills and CTS drops), and in through PortGetChar while the
// caller sends as fast as it can. Every byte must arrive, in order.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bbs_fixture.h"
#include "caller_text/caller_output.h"
#include "door_data/kit_run_values.h"
#include "platform/lines/serial_attachment.h"
#include "platform/pc/fossil_interface.h"
#include "platform/pc/machine.h"
#include "platform/runtime.h"
#include "port/fossil_driver.h"
#include "port/port_interface.h"

namespace {

constexpr std::size_t kMegabyte = 1 << 20;
constexpr auto kGiveUpAfter = std::chrono::seconds(30);

class FossilBulkTransfer : public testing::Test {
 protected:
  int listener = -1;
  int peer = -1;

  void SetUp() override {
    int port = 0;
    listener = test_support::ListenOnLoopback(port, 1, 16384);  // a small window: the line fills

    HostSettings settings;
    settings.screen = ScreenPresentation::kOff;
    settings.fossil = true;
    settings.com_attachments[0] = ParseAttachmentSetting(test_support::LoopbackLine(port));
    StartEmulatedPc(settings);
    peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    // The caller's port as the door start-up opens it for driver 3.
    StartPortLayer();
    InstallFossilDriver();
    Kit = KitRunValues{};
    Kit.LocalMode = false;
    Kit.CarrierCheck = true;
    PortOps.PortOpen(Kit.CallerPort, 0, ReceiveBufferSize, TransmitBufferSize);
    ASSERT_EQ(PortStatus, 0);
    ASSERT_TRUE(PortCarrier(Kit.CallerPort));
    PortSetOptions(Kit.CallerPort, 40960);
    PortSetDtr(Kit.CallerPort, true);
    PortSetRts(Kit.CallerPort, true);
    PortSetHardwareFlow(Kit.CallerPort, 4000, 500, 10);
  }
  void TearDown() override {
    if (Kit.CallerPort != nullptr) PortOps.PortClose(Kit.CallerPort);
    Kit = KitRunValues{};
    if (peer >= 0) close(peer);
    close(listener);
    HostSettings none;
    none.screen = ScreenPresentation::kOff;
    StartEmulatedPc(none);
  }
};

// Printable text without the characters the code expanders act on.
std::string Line(std::size_t n) {
  std::string line = "LINE " + std::to_string(n) + " ";
  while (line.size() < 78) line += static_cast<char>('A' + (line.size() * 7 + n) % 26);
  return line + "\r\n";
}

std::atomic<bool> cts_dropped{false};
void WatchCts() {
  if (SerialAttachment* line = ComAttachment(0); line != nullptr && !line->Lines().cts) {
    cts_dropped = true;
  }
}

TEST_F(FossilBulkTransfer, AMegabyteOutArrivesWholeAtASlowCaller) {
  std::string sent;
  for (std::size_t n = 0; sent.size() < kMegabyte; ++n) sent += Line(n);
  // The caller's thread appends; the door's side reads it after the join.
  std::string received;
  std::thread caller([&] {
    // Busy elsewhere at first: the caller reads nothing until the door's
    // output has filled the line (or a long time has passed).
    const auto until = std::chrono::steady_clock::now() + kGiveUpAfter;
    while (!cts_dropped && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    char buffer[8192];
    while (received.size() < sent.size() && std::chrono::steady_clock::now() < until) {
      const ssize_t n = read(peer, buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  cts_dropped = false;
  AddDevicePoller(WatchCts);
  for (std::size_t at = 0; at < sent.size(); at += 80) CallerWrite(sent.substr(at, 80));
  PortOps.PortClose(Kit.CallerPort);
  // The FOSSIL and the line keep sending what they hold after the close,
  // while the door waits: until the FOSSIL's status shows all of it gone.
  const auto output_empty = [] {
    Registers r;
    r.set_ah(kFossilRequestStatus);
    r.dx = 0;
    Intr(kFossilVector, r);
    return (r.ah() & kFossilStatusOutputEmpty) != 0;
  };
  const auto until = std::chrono::steady_clock::now() + kGiveUpAfter;
  while (std::chrono::steady_clock::now() < until && !output_empty()) IdleWait();
  caller.join();
  EXPECT_TRUE(cts_dropped) << "the line never filled";
  ASSERT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent) << "bytes changed or out of order";
}

TEST_F(FossilBulkTransfer, AMegabyteInArrivesWholeThroughGetChar) {
  std::string sent(kMegabyte, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<char>((i * 31 + i / 4093) & 0xFF);
  std::atomic<bool> done{false};
  std::thread caller([&] {
    std::size_t at = 0;
    while (at < sent.size()) {
      const ssize_t n = write(peer, sent.data() + at, sent.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  std::string received;
  received.reserve(sent.size());
  const auto until = std::chrono::steady_clock::now() + kGiveUpAfter;
  while (received.size() < sent.size() && std::chrono::steady_clock::now() < until) {
    if (!PortOps.PortCharReady(Kit.CallerPort)) {
      IdleWait();
      continue;
    }
    std::uint8_t byte = 0;
    PortOps.PortGetChar(Kit.CallerPort, byte);
    ASSERT_EQ(PortStatus, 0);
    received.push_back(static_cast<char>(byte));
  }
  done = true;
  caller.join();
  std::size_t first_difference = 0;
  while (first_difference < received.size() && received[first_difference] == sent[first_difference])
    ++first_difference;
  ASSERT_EQ(received.size(), sent.size()) << "first difference at " << first_difference;
  EXPECT_TRUE(received == sent) << "bytes changed or out of order";
}

}  // namespace
