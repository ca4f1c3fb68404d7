// Heap blocks for the serial drivers' port records and rings. Allocation
// failure is a false result; the driver turns it into its own error code.
#include "console/memory_blocks.h"

#include <cstdlib>

bool AllocateBlock(void*& block, std::uint16_t size) {
  block = size == 0 ? nullptr : std::malloc(size);
  return block != nullptr;
}

void ReleaseBlock(void*& block, std::uint16_t) {
  if (block == nullptr) return;
  std::free(block);
  block = nullptr;
}

bool InRange(std::uint16_t value, std::uint16_t low, std::uint16_t high) {
  return low <= value && value <= high;
}
