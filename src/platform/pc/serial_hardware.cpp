// Bringing up the serial hardware: the two 8259s on the bus and a UART for
// each attached COM port, polled at platform calls so that bytes and modem
// lines move between the chips and their host attachments.
#include "platform/pc/serial_hardware.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/pc/devices.h"
#include "platform/pc/machine.h"
#include "platform/pc/pic.h"

namespace {

std::vector<std::unique_ptr<UartChip>> uarts;

constexpr ComPortPlace kComPlaces[8] = {
    {0x3F8, 4},  {0x2F8, 3},  {0x3E8, 4},  {0x2E8, 3},
    {0x4220, 3}, {0x4228, 3}, {0x5220, 3}, {0x5228, 3},
};
// A PS/2 puts COM3 and COM4 at 3220h and 3228h, both on IRQ 3.
constexpr ComPortPlace kPs2Com34[2] = {{0x3220, 3}, {0x3228, 3}};

}  // namespace

ComPortPlace StandardComPlace(int index, MachineModel machine) {
  if (machine == MachineModel::kPs2 && (index == 2 || index == 3)) return kPs2Com34[index - 2];
  return kComPlaces[index];
}

UartChip* AddUart(std::uint16_t base, int irq, UartChipType type, SerialAttachment* attachment) {
  for (auto it = uarts.begin(); it != uarts.end(); ++it) {
    if ((*it)->base == base) {
      DetachIoDevice(it->get());
      if ((*it)->irq_level && (*it)->irq != kUartNoIrq) PicSetIrqLevel((*it)->irq, false);
      uarts.erase(it);
      break;
    }
  }
  uarts.push_back(std::make_unique<UartChip>(base, irq, type, attachment));
  AttachIoDevice(base, kUartRegisterCount, uarts.back().get());
  return uarts.back().get();
}

void RemoveUarts() {
  for (auto& uart : uarts) {
    DetachIoDevice(uart.get());
    if (uart->irq_level && uart->irq != kUartNoIrq) PicSetIrqLevel(uart->irq, false);
  }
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

}  // namespace

void InstallSerialHardware() {
  RemoveUarts();
  ResetPics();
  InstallPics();
  AddDevicePoller(PollSerialAttachments);
  SetIdleWaiter(WaitForSerialAttachments);
  AddDevicePoller(PollUarts);
  static bool flush_registered = false;
  if (!flush_registered) {
    std::atexit(FlushUartsAtExit);
    flush_registered = true;
  }
  const HostSettings& settings = Settings();
  for (int index = 0; index < 8; ++index) {
    SerialAttachment* attachment = ComAttachment(index);
    if (!attachment) continue;
    const ComPortPlace place = StandardComPlace(index, settings.machine);
    AddUart(place.base, place.irq, settings.uart, attachment);
  }
}
