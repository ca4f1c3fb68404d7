// Small text helpers shared by the kit and the bulletin generator.
#pragma once

#include <cstdint>

#include "platform/dos/counted_string.h"

// Converts PC colours, numbers, dates and times to text; the table is indexed by the colour's low
// three bits, so PC colour 4 gives '1'.
inline constexpr char AnsiColourDigits[] = "04261537";

CountedString AnsiForeground(std::uint8_t colour);
CountedString AnsiBackground(std::uint8_t colour, bool continued);
bool FileExists(const CountedString& name);
// Malformed text gives 0; "$1F" gives 31 and "65535" wraps to -1.
std::int16_t TextToNumber(const CountedString& text);
CountedString NumberToText(std::int32_t value, std::uint8_t width);
CountedString TimeText(char style);
CountedString DateText(char style);
CountedString TwoDigitText(std::uint16_t value);
CountedString LeftText(const CountedString& text, std::uint8_t n);
CountedString UpperText(const CountedString& text);
