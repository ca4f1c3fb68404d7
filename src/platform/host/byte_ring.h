// A fixed-size ring of bytes: the buffers of the host lines and of the
// resident FOSSIL. The two contiguous spans of its used and of its free room
// can be handed to readv / writev.
#pragma once

#include <sys/uio.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class ByteRing {
 public:
  explicit ByteRing(std::size_t size) : bytes_(size), size_(size) {}

  std::size_t Size() const { return size_; }
  std::size_t Count() const { return count_; }
  std::size_t Free() const { return size_ - count_; }
  bool Empty() const { return count_ == 0; }
  void Clear() { head_ = tail_ = count_ = 0; }

  // One byte in; the ring must have room.
  void Put(std::uint8_t b) {
    assert(Free() > 0);
    bytes_[head_] = b;
    Commit(1);
  }
  // As many of the n bytes as fit; returns how many.
  std::size_t Put(const std::uint8_t* data, std::size_t n) {
    n = std::min(n, Free());
    if (n == 1) {  // the common case of a driver handing over byte by byte
      Put(*data);
      return 1;
    }
    const std::size_t first = std::min(n, size_ - head_);
    if (first > 0) std::memcpy(bytes_.data() + head_, data, first);
    if (n > first) std::memcpy(bytes_.data(), data + first, n - first);
    Commit(n);
    return n;
  }

  // The oldest byte; the ring must not be empty.
  std::uint8_t Peek() const { return bytes_[tail_]; }
  std::uint8_t Get() {
    const std::uint8_t b = bytes_[tail_];
    Consume(1);
    return b;
  }
  // Up to n of the oldest bytes out; returns how many.
  std::size_t Take(std::uint8_t* data, std::size_t n) {
    n = std::min(n, count_);
    if (n == 0) return 0;
    const std::size_t first = std::min(n, size_ - tail_);
    std::memcpy(data, bytes_.data() + tail_, first);
    if (n > first) std::memcpy(data + first, bytes_.data(), n - first);
    Consume(n);
    return n;
  }
  // The oldest bytes up to the end of the storage.
  const std::uint8_t* Front(std::size_t& n) const {
    n = std::min(count_, size_ - tail_);
    return bytes_.data() + tail_;
  }

  // Used bytes from the oldest (up to two spans), and the consumption of n of them.
  int UsedSpans(struct iovec* spans) {
    if (count_ == 0) return 0;
    const std::size_t first = std::min(count_, size_ - tail_);
    spans[0] = {bytes_.data() + tail_, first};
    if (first == count_) return 1;
    spans[1] = {bytes_.data(), count_ - first};
    return 2;
  }
  void Consume(std::size_t n) {
    assert(n <= count_);
    tail_ += n;
    if (tail_ >= size_) tail_ -= size_;
    count_ -= n;
  }

  // Free room after the newest byte (up to two spans), and the filling of n of it.
  int FreeSpans(struct iovec* spans) {
    const std::size_t free = Free();
    if (free == 0) return 0;
    const std::size_t first = std::min(free, size_ - head_);
    spans[0] = {bytes_.data() + head_, first};
    if (first == free) return 1;
    spans[1] = {bytes_.data(), free - first};
    return 2;
  }
  void Commit(std::size_t n) {
    assert(n <= Free());
    head_ += n;
    if (head_ >= size_) head_ -= size_;
    count_ += n;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t size_;      // bytes_.size(), kept at hand for the per-byte paths
  std::size_t head_ = 0;  // next write
  std::size_t tail_ = 0;  // next read
  std::size_t count_ = 0;
};
