// DOS share modes for the BBS's files, and the keyboard lights flourish.
#pragma once

#include <cstdint>

void SetShareMode(bool others_may_read, bool others_may_write);
void SetKeyboardFlags(std::uint8_t mask);
void ClearKeyboardFlags(std::uint8_t mask);
void FlashKeyboardLeds(std::uint16_t milliseconds);
