// PLACEHOLDER: replaced by the real implementation.
#include "console/text_format.h"

CountedString AnsiForeground(std::uint8_t) { return {}; }
CountedString AnsiBackground(std::uint8_t, bool) { return {}; }
bool FileExists(const CountedString&) { return false; }
std::int16_t TextToNumber(const CountedString&) { return 0; }
CountedString NumberToText(std::int32_t value, std::uint8_t) { return std::to_string(value); }
CountedString TimeText(char) { return {}; }
CountedString DateText(char) { return {}; }
CountedString TwoDigitText(std::uint16_t) { return {}; }
CountedString LeftText(const CountedString& text, std::uint8_t) { return text; }
CountedString UpperText(const CountedString& text) { return text; }
