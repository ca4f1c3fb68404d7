// PLACEHOLDER: replaced by the real implementation.
#include "console/memory_blocks.h"

bool AllocateBlock(void*& block, std::uint16_t) { block = nullptr; return false; }
void ReleaseBlock(void*& block, std::uint16_t) { block = nullptr; }
bool InRange(std::uint16_t value, std::uint16_t low, std::uint16_t high) { return low <= value && value <= high; }
