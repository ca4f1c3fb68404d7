// PLACEHOLDER: replaced by the real implementation.
#include "caller_text/at_colours.h"

void ExpandAtColours(CountedString&) {}
