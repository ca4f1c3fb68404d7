// The program driver: start-up order, banner, the bulletin run, the halt.
#pragma once

void ProgramMain();
