// @-colour codes: @X and two hexadecimal digits become fixed ANSI sequences.
#pragma once

#include "platform/dos/counted_string.h"

void ExpandAtColours(CountedString& text);
