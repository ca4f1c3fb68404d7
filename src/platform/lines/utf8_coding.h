// A line whose caller's terminal speaks UTF-8 while the door speaks code page
// 437: the door's bytes 80h-FFh go out as the UTF-8 of their glyphs, and the
// caller's UTF-8 comes in as CP437 bytes. Bytes below 80h pass both ways.
#pragma once

#include <cstddef>
#include <cstdint>

class Utf8Coding {
 public:
  // The most one door byte becomes on the way out.
  static constexpr std::size_t kMaxEncodedPerByte = 3;
  // Decoding writes at most this many bytes more than it takes: the `?` of a
  // sequence begun in an earlier read and cut by this read's first byte.
  static constexpr std::size_t kMaxDecodedExtra = 1;

  // The door's bytes as they go to the caller, into out of `room` bytes. A
  // byte is taken only when its whole encoding fits. Returns the number of
  // bytes taken; `written` is what was written to out.
  static std::size_t Encode(const std::uint8_t* data, std::size_t n, std::uint8_t* out,
                            std::size_t room, std::size_t& written);

  // The caller's bytes as CP437 to `data` (room for n + kMaxDecodedExtra).
  // A character the code page lacks becomes `?`, and so does each broken
  // sequence (a byte no character starts with, a missing continuation, an
  // overlong form, a surrogate, a value past U+10FFFF). A sequence split
  // over two reads is kept until its end comes. Returns the bytes written.
  std::size_t Decode(const std::uint8_t* in, std::size_t n, std::uint8_t* data);

 private:
  char32_t value_ = 0;          // the bits of the sequence under way
  std::uint8_t length_ = 0;     // its length as its lead byte gives it
  std::uint8_t remaining_ = 0;  // continuation bytes still to come; 0 between characters
};
