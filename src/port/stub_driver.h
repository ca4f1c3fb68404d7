// The stub driver: fills every port operation (but the error routine) with a
// routine that answers 8905, so the table is callable before a driver is
// chosen; and the machine check the UART driver uses for COM3/COM4.
#pragma once

void InstallStubDriver();

// True on a PS/2-class BIOS (model byte and INT 15h C0h configuration table).
bool MachineIsPs2Class();
