// @-colour codes: @X and two hexadecimal digits become fixed ANSI sequences.
#pragma once

#include "platform/counted_string.h"

void ExpandAtColours(CountedString& text);
