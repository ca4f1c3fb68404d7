// Fuzz target: the emulated UART and the UART driver together. The input
// picks a chip and a script of line events, byte streams, driver operations
// and (in the chaos mode) raw register writes and 8259 commands. In the
// accounting mode every byte the line delivers must end in the ring, be
// taken, be flushed or be counted as a ring overflow, and nothing may be left
// stranded in the chip.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <vector>

#include "../tests/platform/pc/uart_test_line.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic_registers.h"
#include "platform/pc/serial_hardware.h"
#include "platform/runtime.h"
#include "platform/settings/host_settings.h"
#include "port/port_interface.h"
#include "port/uart_driver.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Script {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool Done() const { return at >= size; }
  std::uint8_t Next() { return at < size ? data[at++] : 0; }
};

constexpr UartChipType kTypes[4] = {UartChipType::k8250B, UartChipType::k16450,
                                    UartChipType::k16550, UartChipType::k16550A};

void CheckRing(const PortRecord* port) {
  Check(port->ReceiveCount <= port->ReceiveSize);
  Check(port->TransmitCount <= port->TransmitSize);
  Check(port->ReceiveHead >= port->ReceiveStart && port->ReceiveHead < port->ReceiveEnd);
  Check(port->ReceiveTail >= port->ReceiveStart && port->ReceiveTail < port->ReceiveEnd);
  Check(port->TransmitHead >= port->TransmitStart && port->TransmitHead < port->TransmitEnd);
  Check(port->TransmitTail >= port->TransmitStart && port->TransmitTail < port->TransmitEnd);
  const std::ptrdiff_t used = port->ReceiveHead - port->ReceiveTail;
  const std::ptrdiff_t expected = used >= 0 ? used : used + port->ReceiveSize;
  Check(expected == port->ReceiveCount % port->ReceiveSize);
}

// What the chip shows is consistent: transmitter empty goes with the holding
// register empty, and the IRQ line is up exactly while IIR names a cause
// and OUT2 (outside loopback) lets it through.
void CheckChip(const UartChip& chip) {
  const std::uint8_t lsr = chip.LineStatus();
  Check(!(lsr & kLsrTransmitterEmpty) || (lsr & kLsrThrEmpty));
  const UartRegisters& regs = chip.Registers();
  const bool cause = !(regs.iir & kIirNonePending);
  Check(regs.irq_level == (cause && (regs.mcr & (kMcrOut2 | kMcrLoopback)) == kMcrOut2));
}

}  // namespace

// A script only reaches deep states (full rings, flow control that drops
// and raises the lines, a backed-up transmitter) when it is long, and the
// fuzzer's default lets inputs grow by a few bytes only after thousands of
// runs without news. Here they may grow after ten: within seconds the
// scripts run to kilobytes, while most runs stay short and quick. A
// -len_control given on the command line still wins.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-len_control=", 13) == 0) return 0;
  static std::vector<char*> args;
  static char len_control[] = "-len_control=10";
  args.assign(*argv, *argv + *argc);
  args.push_back(len_control);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  Script script{data, size};
  const std::uint8_t setup = script.Next();
  const UartChipType type = kTypes[setup & 3];
  const bool chaos = setup & 4;
  const std::uint16_t ring = 10 + (script.Next() % 64);

  HostSettings settings;
  settings.screen = ScreenPresentation::kOff;
  settings.uart = type;
  StartEmulatedPc(settings);
  StartPortLayer();
  UartTestLine line;
  UartChip* chip = AddUart(0x3F8, 4, type, &line);
  if (setup & 8) UartSetFifo(0x3F8, true, script.Next() % 16);
  PortRecord* port = nullptr;
  PortOps.PortOpen(port, 0, ring, ring);
  Check(PortStatus == 0 && port != nullptr);
  PortSetDtr(port, true);
  PortSetRts(port, true);
  if (setup & 16) PortSetHardwareFlow(port, ring, 10, 10);

  std::uint64_t pushed = 0;     // bytes the remote side sent down the line
  std::uint64_t direct = 0;     // bytes that reached the chip's receiver directly
  std::uint64_t accounted = 0;  // taken, flushed or counted as lost
  auto take = [&] {
    const std::uint16_t overflows = port->ReceiveOverflows;
    std::uint8_t byte;
    const bool had = port->ReceiveCount > 0;
    PortOps.PortGetChar(port, byte);
    if (had) ++accounted;
    // The count is reset when it is reported; the handler may count new
    // losses afterwards in the same call (the flow lines come back up).
    if (PortStatus % kPortReportClass == kPortRingFull) accounted += overflows;
  };
  auto pump = [] { ServiceInterrupts(); };

  while (!script.Done()) {
    const std::uint8_t op = script.Next();
    const std::uint8_t arg = script.Next();
    switch (op % 12) {
      case 0:
        for (int i = 0; i <= arg % 32; ++i, ++pushed) line.incoming.push_back(script.Next());
        break;
      case 1: {
        // A byte arriving at the chip directly, perhaps with a line error.
        const bool room = chip->ReceiverHasRoom();
        DisableInterrupts();
        chip->ReceiveByte(script.Next(), arg & 0x1C);
        EnableInterrupts();
        if (room) ++direct;
        break;
      }
      case 2:
        take();
        break;
      case 3: {
        std::uint8_t byte;
        PortOps.PortPeekChar(port, byte, arg);
        break;
      }
      case 4:
        if (PortOps.PortTransmitReady(port)) PortOps.PortPutChar(port, arg);
        break;
      case 5:
        for (int i = 0; i <= arg % 8; ++i) pump();
        break;
      case 6:
        line.can_transmit = arg & 1;
        line.lines.dcd = arg & 2;
        line.lines.dsr = arg & 4;
        line.lines.ri = arg & 8;
        line.accept_budget = (arg & 16) ? arg : std::numeric_limits<std::size_t>::max();
        break;
      case 7:
        // What waits is flushed; what the raised flow lines let in after
        // the flush is taken later.
        if (arg & 1) accounted += port->ReceiveCount;
        PortOps.PortFlush(port, arg & 1, arg & 2);
        break;
      case 8:
        // Changing the flow lines while they are dropped, or asking for RTS
        // low to allow reception, leaves RTS down for good (kept as the
        // driver defines it): only the chaos mode does that.
        if (chaos || !port->ReceiveHeld)
          PortOps.PortHardwareFlow(port, arg & 1, 10 + arg % ring, 10,
                                   chaos ? arg >> 1 : (arg >> 1) & ~32);
        break;
      case 9:
        // XON/XOFF bytes are dropped by design: only the sending half here.
        PortOps.PortSoftwareFlow(port, arg & 1, ring, 10, chaos ? (arg >> 1) & 3 : 1);
        break;
      case 10:
        if (chaos) {
          // An open divisor latch stalls the handler on purpose (its pass
          // limit is a unit test's business): the latch stays closed here.
          std::uint8_t value = script.Next();
          if ((arg & 7) == 3) value &= 0x7F;
          PortOut(static_cast<std::uint16_t>(0x3F8 + (arg & 7)), value);
        } else {
          PortOps.PortLineStatus(port);
          PortOps.PortModemStatus(port);
        }
        break;
      case 11:
        if (chaos) {
          PortIn(static_cast<std::uint16_t>(0x3F8 + (arg & 7)));
          PortOps.PortSetModemControl(port, arg & 1, arg & 2);
          // Any end-of-interrupt or priority command (OCW2) to the first
          // 8259, rotating ones too, between the driver's own.
          const std::uint8_t ocw2 = script.Next();
          if (arg & 8) PortOut(kPic1Command, ocw2 & ~(kPicIcw1 | kPicOcw3));
        } else {
          PortOps.PortFlowCharacters(port, arg, static_cast<std::uint8_t>(arg + 1), arg & 1);
        }
        break;
    }
    CheckRing(port);
    CheckChip(*chip);
  }

  if (!chaos) {
    // Drain: the handler must take every byte left in the chip and on the line.
    line.can_transmit = true;
    line.accept_budget = std::numeric_limits<std::size_t>::max();
    for (int round = 0; round < 100000; ++round) {
      while (port->ReceiveCount > 0) take();
      if (line.incoming.empty() && !(chip->LineStatus() & kLsrDataReady)) break;
      pump();
    }
    Check(line.incoming.empty());
    Check(!(chip->LineStatus() & kLsrDataReady));
    accounted += port->ReceiveOverflows;
    Check(pushed + direct == accounted);
  }
  PortOps.PortClose(port);
  Check(port == nullptr);
  RemoveUarts();
  return 0;
}
