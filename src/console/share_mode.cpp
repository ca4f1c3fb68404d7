// PLACEHOLDER: replaced by the real implementation.
#include "console/share_mode.h"

void SetShareMode(bool, bool) {}
void SetKeyboardFlags(std::uint8_t) {}
void ClearKeyboardFlags(std::uint8_t) {}
void FlashKeyboardLeds(std::uint16_t) {}
