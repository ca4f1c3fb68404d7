// Bringing up the emulated PC's devices as the host settings say; the
// runtime calls these once, in this order, before the program starts (the
// lines opened before the serial hardware).
#pragma once

#include "platform/pc/machine.h"
#include "platform/pc/uart_chip.h"

// BIOS data area, model byte and configuration table of the machine,
// INT 15h / 16h / 2Fh.
void InstallBios(MachineModel machine);
// The two 8259s, and a UART of the type given at the standard address of
// each attached COM port of the machine.
void InstallSerialHardware(MachineModel machine, UartChipType uart);

// The process end: what the program handed to the serial ports is written
// out to the lines (the UARTs', the lines' own), each given a while without
// progress, a short one once a stop was asked for. The process end does it
// too for a program that just exits. A resident FOSSIL's buffers are drained
// before this (DrainResidentFossil).
void DrainSerialPorts();
