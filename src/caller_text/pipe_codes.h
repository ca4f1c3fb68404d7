// Pipe colour codes: "|" and two digits become ANSI colour sequences.
#pragma once

#include <cstdint>

#include "platform/dos/counted_string.h"

void ExpandPipeCodes(CountedString& text);
void SetCallerColour(std::uint8_t foreground, std::uint8_t background);
