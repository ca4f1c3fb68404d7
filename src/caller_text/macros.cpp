// PLACEHOLDER: replaced by the real implementation.
#include "caller_text/macros.h"

void ExpandMacros(CountedString&) {}
