// The resident FOSSIL driver (revision 5) on INT 14h, a software driver of
// the emulated PC over the lines of its COM ports: for every port with a
// line, its own input and output buffers, status bytes, DTR, CTS/RTS and
// XON/XOFF flow control, and the driver information.
#pragma once

#include "platform/pc/machine.h"

// The driver on INT 14h when `fossil` (MOSSGATE_FOSSIL) asks for it;
// otherwise INT 14h names what would serve a port asked for. The runtime
// calls it once, after the serial hardware is installed.
void InstallResidentFossil(bool fossil, MachineModel machine);

// The process end: what the program handed to the driver is written out to
// the lines, each given a while without progress (a short one once a stop
// was asked for). The process end does it too for a program that just exits.
void DrainResidentFossil();
