// Bringing up the emulated PC's devices from the host settings; the runtime
// calls these once, in this order, before the program starts.
#pragma once

// BIOS data area, model byte and configuration table, INT 15h / 16h / 2Fh.
void InstallBios();
// The two 8259s, and a UART at the standard address of each attached COM port.
void InstallSerialHardware();
// The resident FOSSIL driver on INT 14h, when MOSSGATE_FOSSIL asks for it.
void InstallResidentFossil();

// The process end: what the program handed to the serial ports is written
// out to the lines (the resident FOSSIL's buffers, the UARTs', the lines'
// own), each given a while without progress, a short one once a stop was
// asked for. The process end does it too for a program that just exits.
void DrainSerialPorts();
void DrainResidentFossil();
