// PLACEHOLDER: replaced by the real implementation.
#include "caller_text/caller_output.h"

void CallerWriteLn(CountedString) {}
void CallerWrite(CountedString) {}
void CallerNewLine() {}
void CallerClearScreen() {}
void CallerSendByte(std::uint8_t) {}
void GiveUpTimeSlice() {}
