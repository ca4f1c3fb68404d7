// The program driver: start-up order, banner, the bulletin run, the halt.
#pragma once

#include "platform/dos/counted_string.h"

// Parameter 1 as typed: the bulletins are OutputBaseName + ".ASC" and ".ANS".
extern CountedString OutputBaseName;

// The four banner lines shown on the local screen (code page 437 bytes).
CountedString BannerLine(int n);

void ProgramMain();
