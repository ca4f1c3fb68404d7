// The emulated PC's one wait on real descriptors: a key wait ends on a key
// or a stop and moves the line's bytes meanwhile; a transmitter held by a
// full host resumes once the host drains, and is not offered to it before;
// a caller who hangs up ends a driver's wait for input; a UART's last bytes
// leave when the program waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/host/stop_request.h"
#include "platform/lines/serial_attachment.h"
#include "platform/pc/fossil_interface.h"
#include "platform/pc/machine.h"
#include "platform/runtime.h"
#include "platform/screen/screen_presenter.h"
#include "platform/settings/host_settings.h"

namespace {

// Bytes on fd within two seconds, up to `want`.
std::string ReadFor(int fd, std::size_t want) {
  std::string got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  char buffer[65536];
  while (got.size() < want && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// An emulated PC whose COM1 is one end of a socket pair, the FOSSIL resident.
class WaitingPc : public testing::Test {
 protected:
  int line[2] = {-1, -1};  // [0] COM1's, [1] the caller's

  void SetUp() override {
    OpenStopWakeDescriptor();  // what a stop writes to wake a wait
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    HostSettings settings;
    settings.screen = ScreenPresentation::kOff;
    settings.fossil = true;
    settings.com_attachments[0] = ParseAttachmentSetting("fd:" + std::to_string(line[0]));
    StartEmulatedPc(settings);
  }
  void TearDown() override {
    HostSettings none;
    none.screen = ScreenPresentation::kOff;
    StartEmulatedPc(none);
    for (int fd : line)
      if (fd >= 0) close(fd);
    ClearStopRequest();
  }
  SerialAttachment& Line() { return *ComLine(0); }
  Registers Fossil(std::uint8_t function, std::uint8_t al = 0) {
    Registers r;
    r.set_ah(function);
    r.set_al(al);
    r.dx = 0;
    Intr(kFossilVector, r);
    return r;
  }
  // Hands bytes to the line until the host refuses them; answers how many.
  std::size_t FillUntilRefused() {
    fcntl(line[0], F_SETFL, fcntl(line[0], F_GETFL) | O_NONBLOCK);
    const std::uint8_t chunk[4096] = {};
    std::size_t taken = 0;
    while (Line().CanTransmit()) taken += Line().Transmit(chunk, sizeof chunk);
    return taken;
  }
};

// The key wait: on the screen's terminal (a pty), with the line's pending
// bytes written out while it waits, ended by a key or by a stop.
TEST_F(WaitingPc, AKeyWaitEndsOnAKeyOrAStopAndMovesTheLine) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  setenv("TERM", "xterm", 1);
  StartScreenPresenter(ScreenPresentation::kTerminal, slave);
  std::thread drain_terminal([master] {
    char buffer[4096];
    while (read(master, buffer, sizeof buffer) > 0) {
    }
  });
  const auto read_key = [] {
    Registers r;
    r.ax = 0x0000;
    Intr(0x16, r);
    return r.al();
  };

  Line().Transmit(reinterpret_cast<const std::uint8_t*>("HELLO"), 5);
  std::string seen_before_key;
  std::thread caller([&] {
    seen_before_key = ReadFor(line[1], 5);
    [[maybe_unused]] ssize_t n = write(master, "k", 1);
  });
  EXPECT_EQ(read_key(), 'k');
  caller.join();
  EXPECT_EQ(seen_before_key, "HELLO") << "written out while the key was awaited";

  // The stop comes as the host sends it: a signal its handler takes on the
  // thread that runs the program.
  InstallStopSignals();
  const pthread_t program = pthread_self();
  std::thread stopper([program] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pthread_kill(program, SIGTERM);
  });
  EXPECT_EQ(RunHalting([&] { read_key(); }), 128 + SIGTERM);
  stopper.join();

  FinishScreenPresenter();
  // With the terminal's last end closed, the drain's read ends (EIO).
  close(slave);
  drain_terminal.join();
  close(master);
  unsetenv("TERM");
}

// A host that refused a write is not offered the next bytes by the status
// path (no retry per byte); the wait that shows it writable again resumes
// the output, and a FOSSIL transmit that waited for room then completes.
TEST_F(WaitingPc, AHeldTransmitterResumesWhenTheHostDrains) {
  const std::size_t filled = FillUntilRefused();
  ASSERT_GT(filled, 0u);
  std::string received = ReadFor(line[1], 1);  // the host has room again
  ASSERT_FALSE(received.empty());
  EXPECT_FALSE(Line().CanTransmit()) << "offered again only after a wait saw the room";

  std::thread caller([&] { received += ReadFor(line[1], filled + 1 - received.size()); });
  const Registers r = Fossil(kFossilTransmitWait, 'Z');
  EXPECT_FALSE(r.ah() & kFossilStatusTimeout);
  while (!(Fossil(kFossilRequestStatus).ah() & kFossilStatusOutputEmpty)) IdleWait();
  caller.join();
  EXPECT_EQ(received.size(), filled + 1);
  EXPECT_EQ(received.back(), 'Z');
}

// A driver waiting for the caller's input (FOSSIL receive with wait) learns
// of the hang-up from the wait: the call fails instead of waiting for ever.
TEST_F(WaitingPc, AHangUpEndsADriversWaitForInput) {
  Fossil(kFossilInitialise);
  std::thread caller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    close(line[1]);
    line[1] = -1;
  });
  const Registers r = Fossil(kFossilReceiveWait);
  caller.join();
  EXPECT_EQ(r.ah(), kFossilStatusReceiveFailed);
  EXPECT_FALSE(Fossil(kFossilRequestStatus).al() & kFossilModemDcd);
}

// Bytes a program put in the UART reach the caller when it waits, however
// few: nothing holds them back for a later look at the host.
TEST(WaitingUart, ItsLastBytesLeaveWhenTheProgramWaits) {
  int line[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
  HostSettings settings;
  settings.screen = ScreenPresentation::kOff;
  settings.uart = UartChipType::k16550A;
  settings.com_attachments[0] = ParseAttachmentSetting("fd:" + std::to_string(line[0]));
  StartEmulatedPc(settings);
  for (const char c : std::string("BYE")) PortOut(0x3F8, static_cast<std::uint8_t>(c));
  IdleWait();
  EXPECT_EQ(ReadFor(line[1], 3), "BYE");
  HostSettings none;
  none.screen = ScreenPresentation::kOff;
  StartEmulatedPc(none);
  close(line[0]);
  close(line[1]);
}

}  // namespace
