// ByteRing across the end of its storage: batch and byte-wise puts and takes
// that wrap, the full and empty edges, and the two spans handed to readv and
// writev on a real pipe.
#include "platform/host/byte_ring.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace {

constexpr std::size_t kSize = 8;

// A ring whose next read and next write both sit `offset` bytes in, empty.
ByteRing EmptyAt(std::size_t offset) {
  ByteRing ring(kSize);
  std::vector<std::uint8_t> filler(offset);
  ring.Put(filler.data(), filler.size());
  ring.Consume(offset);
  return ring;
}

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 1) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

std::vector<std::size_t> Lengths(const iovec* spans, int count) {
  std::vector<std::size_t> lengths;
  for (int i = 0; i < count; ++i) lengths.push_back(spans[i].iov_len);
  return lengths;
}

// One batch put at each place in the ring: how much it takes, the spans of
// used and free room it leaves, and the bytes coming back in order, by Take
// and through the used spans alike.
TEST(ByteRingTest, BatchPutAndTakeAcrossTheEnd) {
  struct Case {
    std::size_t offset, put, accepted;
    std::vector<std::size_t> used, free;
  };
  const Case cases[] = {
      {0, 3, 3, {3}, {5}},     // from the start
      {6, 5, 5, {2, 3}, {3}},  // split across the end
      {5, 3, 3, {3}, {5}},     // ends at the end: the next write is at 0
      {7, 1, 1, {1}, {7}},     // the single-byte path, wrapping
      {7, 2, 2, {1, 1}, {6}},  // two bytes, one each side
      {6, 8, 8, {2, 6}, {}},   // full, wrapped
      {0, 8, 8, {8}, {}},      // full, not wrapped
      {6, 20, 8, {2, 6}, {}},  // more than fits: as much as fits
      {3, 0, 0, {}, {5, 3}},   // nothing: the free room wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", put " << c.put);
    ByteRing ring = EmptyAt(c.offset);
    const std::vector<std::uint8_t> data = Bytes(c.put);
    ASSERT_EQ(ring.Put(data.data(), data.size()), c.accepted);
    EXPECT_EQ(ring.Count(), c.accepted);
    EXPECT_EQ(ring.Free(), kSize - c.accepted);
    iovec spans[2];
    const int used = ring.UsedSpans(spans);
    EXPECT_EQ(Lengths(spans, used), c.used);
    std::vector<std::uint8_t> via_spans;
    for (int i = 0; i < used; ++i) {
      const auto* base = static_cast<const std::uint8_t*>(spans[i].iov_base);
      via_spans.insert(via_spans.end(), base, base + spans[i].iov_len);
    }
    const std::vector<std::uint8_t> expected(data.begin(), data.begin() + c.accepted);
    EXPECT_EQ(via_spans, expected);
    EXPECT_EQ(Lengths(spans, ring.FreeSpans(spans)), c.free);
    // Taken in threes, so that some take splits at the end.
    std::vector<std::uint8_t> taken;
    std::uint8_t buffer[3];
    while (std::size_t n = ring.Take(buffer, sizeof buffer))
      taken.insert(taken.end(), buffer, buffer + n);
    EXPECT_EQ(taken, expected);
    EXPECT_TRUE(ring.Empty());
  }
}

// Byte by byte round the ring more than once, to full and back to empty.
TEST(ByteRingTest, FullAndEmptyEdges) {
  ByteRing ring = EmptyAt(5);
  std::uint8_t next_in = 0, next_out = 0;
  for (int lap = 0; lap < 3; ++lap) {
    while (ring.Free() > 0) ring.Put(next_in++);
    EXPECT_EQ(ring.Count(), kSize);
    const std::uint8_t more[2] = {0xEE, 0xEE};
    EXPECT_EQ(ring.Put(more, 2), 0u);
    EXPECT_EQ(ring.Put(more, 1), 0u);
    iovec spans[2];
    EXPECT_EQ(ring.FreeSpans(spans), 0);
    // Three out, three in: the oldest leave first and the newest go where they left.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ring.Get(), next_out++);
    for (int i = 0; i < 3; ++i) ring.Put(next_in++);
    while (!ring.Empty()) {
      EXPECT_EQ(ring.Peek(), next_out);
      EXPECT_EQ(ring.Get(), next_out++);
    }
    std::uint8_t buffer[4];
    EXPECT_EQ(ring.Take(buffer, sizeof buffer), 0u);
    EXPECT_EQ(ring.UsedSpans(spans), 0);
    std::size_t front = 1;
    ring.Front(front);
    EXPECT_EQ(front, 0u);
  }
  ring.Clear();
  EXPECT_EQ(ring.Free(), kSize);
}

// The host paths: readv into the free spans and writev from the used ones,
// each short of what the spans offer, so that the commit and the consume
// stop inside the first span or reach into the second.
TEST(ByteRingTest, ReadvAndWritevThroughTheSpans) {
  struct Case {
    std::size_t offset, in, out;
  };
  const Case cases[] = {
      {6, 1, 1},  // inside the first span
      {6, 2, 2},  // exactly the first span
      {6, 5, 1},  // into the second, and the rest still wraps
      {6, 5, 3},  // into the second
      {6, 8, 8},  // everything
      {0, 4, 2},  // one span only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "offset " << c.offset << ", in " << c.in << ", out " << c.out);
    int host[2];
    ASSERT_EQ(pipe(host), 0);
    const std::vector<std::uint8_t> data = Bytes(c.in, 0x40);
    ASSERT_EQ(write(host[1], data.data(), data.size()), static_cast<ssize_t>(c.in));
    ByteRing ring = EmptyAt(c.offset);
    iovec spans[2];
    const int free = ring.FreeSpans(spans);
    const ssize_t got = readv(host[0], spans, free);
    ASSERT_EQ(got, static_cast<ssize_t>(c.in));
    ring.Commit(static_cast<std::size_t>(got));
    EXPECT_EQ(ring.Count(), c.in);
    // Hand on `out` of them: writev the used spans cut to that length.
    int used = ring.UsedSpans(spans);
    std::size_t left = c.out;
    for (int i = 0; i < used; ++i) {
      spans[i].iov_len = std::min(spans[i].iov_len, left);
      left -= spans[i].iov_len;
    }
    ASSERT_EQ(writev(host[1], spans, used), static_cast<ssize_t>(c.out));
    ring.Consume(c.out);
    std::vector<std::uint8_t> echoed(c.out);
    ASSERT_EQ(read(host[0], echoed.data(), echoed.size()), static_cast<ssize_t>(c.out));
    EXPECT_EQ(echoed, std::vector<std::uint8_t>(data.begin(), data.begin() + c.out));
    // The rest, oldest first, from Front up to the end and then the remainder.
    std::vector<std::uint8_t> rest;
    while (!ring.Empty()) {
      std::size_t n = 0;
      const std::uint8_t* front = ring.Front(n);
      rest.insert(rest.end(), front, front + n);
      ring.Consume(n);
    }
    EXPECT_EQ(rest, std::vector<std::uint8_t>(data.begin() + c.out, data.end()));
    close(host[0]);
    close(host[1]);
  }
}

}  // namespace
