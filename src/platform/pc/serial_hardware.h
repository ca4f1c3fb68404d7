// The serial hardware of the emulated PC: the 8259 pair and one UART at the
// standard address and IRQ of each COM port that has an attachment.
#pragma once

#include <cstdint>

#include "platform/lines/serial_attachment.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart_chip.h"

// Where COMn (index 0..7) sits on the machine model presented.
ComPortPlace StandardComPlace(int index, MachineModel machine);

// Puts a UART of the given type at base, driving irq and connected to
// attachment (tests use attachments of their own); replaces one already there.
UartChip* AddUart(std::uint16_t base, int irq, UartChipType type, SerialAttachment* attachment);
// Takes every UART off the bus.
void RemoveUarts();
// The UART at base, or nullptr.
UartChip* UartAt(std::uint16_t base);
// Lets every UART exchange with its attachment (the device poller).
void PollUarts();
