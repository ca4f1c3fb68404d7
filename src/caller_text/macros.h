// @-macros: @NAME@ replaced by a field of the BBS records, a counter, the
// date or the time.
#pragma once

#include "platform/dos/counted_string.h"

void ExpandMacros(CountedString& line);
