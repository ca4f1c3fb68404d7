// Bringing up the serial hardware: the two 8259s on the bus and a UART for
// each attached COM port, polled at platform calls so that bytes and modem
// lines move between the chips and their host attachments.
#include "platform/pc/serial_hardware.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/host/host_clock.h"
#include "platform/pc/devices.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic.h"

namespace {

std::vector<std::unique_ptr<UartChip>> uarts;

// The place of a COM port without an attachment: nothing answers there, as
// on a PC without the card, and the first access gets the sysop one line
// naming the setting that would put a UART there.
struct AbsentUart : IoDevice {
  int index = 0;
  std::uint16_t base = 0;
  bool noted = false;

  void Note() {
    if (noted) return;
    noted = true;
    std::fprintf(
        stderr,
        "mossgate: the program looks for COM%d's UART at %Xh, but MOSSGATE_COM%d is not set\n",
        index + 1, base, index + 1);
  }
  std::uint8_t In(std::uint16_t) override {
    Note();
    return 0xFF;
  }
  void Out(std::uint16_t, std::uint8_t) override { Note(); }
};

AbsentUart absent_uarts[kComPortCount];

// Takes the chip off the bus and lowers its IRQ line.
void Unplug(UartChip& uart) {
  DetachIoDevice(&uart);
  if (uart.Registers().irq_level && uart.irq != kUartNoIrq) PicSetIrqLevel(uart.irq, false);
}

}  // namespace

ComPortPlace StandardComPlace(int index, MachineModel machine) {
  return ComPlace(index, machine == MachineModel::kPs2);
}

UartChip* AddUart(std::uint16_t base, int irq, UartChipType type, SerialAttachment* attachment) {
  for (AbsentUart& absent : absent_uarts) {
    if (absent.base == base) DetachIoDevice(&absent);
  }
  for (auto it = uarts.begin(); it != uarts.end(); ++it) {
    if ((*it)->base == base) {
      Unplug(**it);
      uarts.erase(it);
      break;
    }
  }
  uarts.push_back(std::make_unique<UartChip>(base, irq, type, attachment));
  AttachIoDevice(base, kUartRegisterCount, uarts.back().get());
  return uarts.back().get();
}

void RemoveUarts() {
  for (auto& uart : uarts) Unplug(*uart);
  uarts.clear();
}

UartChip* UartAt(std::uint16_t base) {
  for (auto& uart : uarts)
    if (uart->base == base) return uart.get();
  return nullptr;
}

void PollUarts() {
  for (auto& uart : uarts) uart->Poll();
}

namespace {

void FlushUartsAtExit() {
  for (auto& uart : uarts) uart->FlushToHost();
}

// How soon a wait ends for the look that raises a character timeout.
constexpr std::int64_t kCharacterTimeoutLook = 1000;

// The UARTs' part in the machine's wait: what a chip holds for the host goes
// to its line before the line writes out. A chip with work its line already
// allows has it now, and the wait does not sleep: bytes the line holds that
// the chip can take, modem lines the chip shows otherwise than the host.
std::int64_t PrepareUartWait(std::vector<pollfd>&) {
  constexpr std::uint8_t kInputLines = kMsrCts | kMsrDsr | kMsrRi | kMsrDcd;
  std::int64_t deadline = kNoDeadline;
  for (auto& uart : uarts) {
    SerialAttachment* line = uart->attachment;
    const UartRegisters& regs = uart->Registers();
    if (line == nullptr || (regs.mcr & kMcrLoopback)) continue;
    uart->FlushToHost();
    const ModemLines host = line->Lines();
    const std::uint8_t shown =
        static_cast<std::uint8_t>((line->CanTransmit() ? kMsrCts : 0) | (host.dsr ? kMsrDsr : 0) |
                                  (host.ri ? kMsrRi : 0) | (host.dcd ? kMsrDcd : 0));
    const bool takes =
        (regs.mcr & kMcrRts) && uart->ReceiverHasRoom() && line->ReceiveWaiting() > 0;
    // Bytes still in the transmitter move on at the next look, where the
    // line has room for them (else its room is an event of the wait).
    const bool sending = !(uart->LineStatus() & kLsrThrEmpty) && line->CanTransmit();
    if (takes || sending || (regs.msr & kInputLines) != shown) deadline = 0;
    // Bytes below a 16550A's trigger level wait for its character timeout,
    // which a look after a quiet spell raises: the wait ends for that look.
    if ((regs.ier & kIerReceivedData) && (regs.iir & kIirNonePending) &&
        (uart->LineStatus() & kLsrDataReady)) {
      deadline = std::min(deadline, MonotonicMicros() + kCharacterTimeoutLook);
    }
  }
  return deadline;
}

}  // namespace

void DrainSerialPorts() {
  FlushUartsAtExit();
  DrainSerialAttachments();
}

void InstallSerialHardware(MachineModel machine, UartChipType uart) {
  RemoveUarts();
  ResetPics();
  InstallPics();
  AddDevicePoller(PollSerialAttachments);
  AddWaitSource({PrepareUartWait, nullptr});
  AddWaitSource({PrepareSerialWait, FinishSerialWait});
  AddDevicePoller(PollUarts);
  static bool flush_registered = false;
  if (!flush_registered) {
    std::atexit(FlushUartsAtExit);
    flush_registered = true;
  }
  for (int index = 0; index < kComPortCount; ++index) {
    SerialAttachment* attachment = ComAttachment(index);
    const ComPortPlace place = StandardComPlace(index, machine);
    AbsentUart& absent = absent_uarts[index];
    DetachIoDevice(&absent);
    if (attachment) {
      AddUart(place.base, place.irq, uart, attachment);
    } else {
      absent.index = index;
      absent.base = place.base;
      AttachIoDevice(place.base, kUartRegisterCount, &absent);
    }
  }
}
