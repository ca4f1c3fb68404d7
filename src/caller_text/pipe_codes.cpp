// PLACEHOLDER: replaced by the real implementation.
#include "caller_text/pipe_codes.h"

void ExpandPipeCodes(CountedString&) {}
void SetCallerColour(std::uint8_t, std::uint8_t) {}
