// PLACEHOLDER: replaced by the real implementation.
#include "platform/screen.h"

// Output calls discard their arguments and queries return constants: the cursor reads 1,1, the
// attribute 7, the mode 3 and every cell a blank, whatever was written or set before.
void ScreenWriteChar(std::uint8_t) {}
void ScreenWrite(std::string_view) {}
void ScreenWriteLine(std::string_view) {}
void ScreenGotoXY(int, int) {}
int ScreenWhereX() { return 1; }
int ScreenWhereY() { return 1; }
void ScreenClear() {}
void ScreenClearEol() {}
std::uint8_t ScreenTextAttr() { return 7; }
void SetScreenTextAttr(std::uint8_t) {}
std::uint8_t ScreenVideoMode() { return 3; }
void SetScreenVideoMode(std::uint8_t) {}
ScreenCell ScreenCellAt(int, int) { return {32, 7}; }
