// An emulated PC with one UART on a test line and the port layer started,
// for the UART driver's tests; the port layer's start-up puts the driver's
// address tables back to their start values for every test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/pc/machine.h"
#include "platform/pc/serial_hardware.h"
#include "platform/pc/uart_test_line.h"
#include "platform/runtime.h"
#include "platform/settings/host_settings.h"
#include "port/port_interface.h"
#include "port/uart_driver.h"

class UartFixture : public ::testing::Test {
 protected:
  UartTestLine line;
  UartChip* chip = nullptr;
  PortRecord* port = nullptr;

  void StartPc(UartChipType type, MachineModel machine = MachineModel::kAt) {
    HostSettings settings;
    settings.uart = type;
    settings.machine = machine;
    settings.screen = ScreenPresentation::kOff;
    StartEmulatedPc(settings);
    StartPortLayer();  // the driver's tables as at power-on too
    PortStatus = 0;
  }

  // COM1 on the given chip, opened as the door kit opens the caller's port.
  void OpenCom1(UartChipType type, std::uint16_t receive_size = 5000,
                std::uint16_t transmit_size = 5000) {
    StartPc(type);
    line = UartTestLine();
    chip = AddUart(0x3F8, 4, type, &line);
    PortOps.PortOpen(port, 0, receive_size, transmit_size);
    ASSERT_EQ(PortStatus, 0);
    ASSERT_NE(port, nullptr);
    PortSetDtr(port, true);
    PortSetRts(port, true);
  }

  // Lets the emulated PC run: pollers, then interrupts.
  void Pump(int rounds = 50) {
    for (int i = 0; i < rounds; ++i) ServiceInterrupts();
  }

  std::string TakeAll() {
    std::string got;
    std::uint8_t byte;
    while (port->ReceiveCount > 0) {
      PortOps.PortGetChar(port, byte);
      got += static_cast<char>(byte);
    }
    return got;
  }

  void TearDown() override {
    if (port) PortOps.PortClose(port);
    RemoveUarts();
  }
};
