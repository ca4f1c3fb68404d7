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

}  // namespace

void DrainSerialPorts() {
  DrainResidentFossil();
  FlushUartsAtExit();
  DrainSerialAttachments();
}

void InstallSerialHardware() {
  RemoveUarts();
  ResetPics();
  InstallPics();
  AddDevicePoller(PollSerialAttachments);
  AddWaitSource({PrepareSerialWait, FinishSerialWait});
  AddDevicePoller(PollUarts);
  static bool flush_registered = false;
  if (!flush_registered) {
    std::atexit(FlushUartsAtExit);
    flush_registered = true;
  }
  const HostSettings& settings = Settings();
  for (int index = 0; index < kComPortCount; ++index) {
    SerialAttachment* attachment = ComAttachment(index);
    if (!attachment) continue;
    const ComPortPlace place = StandardComPlace(index, settings.machine);
    AddUart(place.base, place.irq, settings.uart, attachment);
  }
}
