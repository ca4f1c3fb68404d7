// Memory blocks of the serial drivers: allocation failure is a false result,
// release is idempotent, and the range test is inclusive and unsigned.
#include "console/memory_blocks.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(MemoryBlocks, AllocatesUsableMemoryAndReleasesItOnce) {
  void* block = nullptr;
  ASSERT_TRUE(AllocateBlock(block, 5000));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xA5, 5000);
  ReleaseBlock(block, 5000);
  EXPECT_EQ(block, nullptr);
  ReleaseBlock(block, 5000);  // a second release of the same variable is harmless
  EXPECT_EQ(block, nullptr);
}

TEST(MemoryBlocks, ZeroBytesIsNoBlock) {
  void* block = reinterpret_cast<void*>(0x1);
  EXPECT_FALSE(AllocateBlock(block, 0));
  EXPECT_EQ(block, nullptr);
}

TEST(MemoryBlocks, TheLargestRequestIsServed) {
  void* block = nullptr;
  ASSERT_TRUE(AllocateBlock(block, 65535));
  static_cast<unsigned char*>(block)[65534] = 1;
  ReleaseBlock(block, 65535);
  EXPECT_EQ(block, nullptr);
}

TEST(MemoryBlocks, InRangeIsInclusiveAndUnsigned) {
  struct Case {
    std::uint16_t value, low, high;
    bool in;
  };
  const Case cases[] = {
      {5, 5, 5, true},  {0, 1, 8, false}, {65535, 0, 65535, true}, {9, 1, 8, false},
      {1, 1, 8, true},  {8, 1, 8, true},  {10, 10, 65521, true},   {65522, 10, 65521, false},
      {5, 8, 1, false},  // an empty range holds nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InRange(c.value, c.low, c.high), c.in)
        << c.value << " in " << c.low << ".." << c.high;
  }
}

}  // namespace
