// Heap blocks for port records and rings: a request that cannot be met is a
// false result, never the end of the program.
#pragma once

#include <cstdint>

bool AllocateBlock(void*& block, std::uint16_t size);
void ReleaseBlock(void*& block, std::uint16_t size);
bool InRange(std::uint16_t value, std::uint16_t low, std::uint16_t high);
