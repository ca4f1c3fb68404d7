// CP437 to UTF-8 and back for a caller's UTF-8 terminal, by the one glyph
// table of the screen and the pictures. Runs of ASCII, most of a door's
// text, are copied eight bytes at a time.
#include "platform/lines/utf8_coding.h"

#include <algorithm>
#include <cstring>

#include "platform/host/cp437.h"

static_assert(sizeof(Utf8Glyph::bytes) <= Utf8Coding::kMaxEncodedPerByte);

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080;

// The number of ASCII bytes at the start of p[0..n).
std::size_t AsciiRun(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + sizeof kHighBits <= n; i += sizeof kHighBits) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if (word & kHighBits) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// The CP437 byte of a whole sequence of `length` bytes that gave `value`.
std::uint8_t Character(char32_t value, std::uint8_t length) {
  // The least value each length may carry; below it the form is overlong.
  static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kLeast[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return '?';
  }
  return Cp437Byte(value);
}

}  // namespace

std::size_t Utf8Coding::Encode(const std::uint8_t* data, std::size_t n, std::uint8_t* out,
                               std::size_t room, std::size_t& written) {
  std::size_t taken = 0;
  written = 0;
  while (taken < n) {
    const std::size_t run = std::min(AsciiRun(data + taken, n - taken), room - written);
    std::memcpy(out + written, data + taken, run);
    taken += run;
    written += run;
    if (taken == n || written == room) break;
    const Utf8Glyph& glyph = Cp437Utf8(data[taken]);
    if (room - written < glyph.length) break;
    std::memcpy(out + written, glyph.bytes, glyph.length);
    written += glyph.length;
    ++taken;
  }
  return taken;
}

std::size_t Utf8Coding::Decode(const std::uint8_t* in, std::size_t n, std::uint8_t* data) {
  std::size_t i = 0;
  std::size_t written = 0;
  while (i < n) {
    if (remaining_ == 0) {
      const std::size_t run = AsciiRun(in + i, n - i);
      std::memcpy(data + written, in + i, run);
      i += run;
      written += run;
      if (i == n) break;
      const std::uint8_t lead = in[i++];
      // A continuation byte, or a byte no sequence starts with. C0h, C1h and
      // F5h-F7h start sequences that can only be overlong or too large: the
      // whole sequence is then one `?`.
      if (lead < 0xC0 || lead >= 0xF8) {
        data[written++] = '?';
        continue;
      }
      remaining_ = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
      length_ = static_cast<std::uint8_t>(remaining_ + 1);
      value_ = lead & (0x3Fu >> remaining_);
      continue;
    }
    const std::uint8_t next = in[i];
    if ((next & 0xC0) != 0x80) {
      // Cut short: the sequence so far is one `?`, the byte starts afresh.
      remaining_ = 0;
      data[written++] = '?';
      continue;
    }
    ++i;
    value_ = (value_ << 6) | (next & 0x3Fu);
    if (--remaining_ == 0) data[written++] = Character(value_, length_);
  }
  return written;
}
