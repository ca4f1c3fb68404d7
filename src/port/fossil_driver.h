// The FOSSIL port driver: every port operation becomes calls of the resident
// FOSSIL driver on INT 14h.
#pragma once

void InstallFossilDriver();
