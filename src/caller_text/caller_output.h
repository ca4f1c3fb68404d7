// The one text path to the caller: code expansion, the serial port unless
// local, and the local screen through the ANSI console.
#pragma once

#include <cstdint>

#include "platform/dos/counted_string.h"

void CallerWriteLn(const CountedString& line);
void CallerWrite(const CountedString& text);
void CallerNewLine();
void CallerClearScreen();
void CallerSendByte(std::uint8_t b);
void GiveUpTimeSlice();
