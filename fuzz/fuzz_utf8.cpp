// Fuzz target: the UTF-8 coding of a line. Arbitrary caller bytes are decoded
// in pieces of arbitrary size (at most one byte more than a piece, and the
// same bytes as decoded whole); then arbitrary door bytes are encoded in
// pieces of arbitrary room (each byte whole or not at all) and decoded again,
// which must give them back as sent.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/lines/utf8_coding.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

std::vector<std::uint8_t> DecodeWhole(const std::uint8_t* in, std::size_t n) {
  Utf8Coding coding;
  std::vector<std::uint8_t> out(n + Utf8Coding::kMaxDecodedExtra);
  out.resize(coding.Decode(in, n, out.data()));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t split = data[0] * (size - 1) / 256 + 1;
  const std::uint8_t* caller = data + 1;
  const std::size_t caller_size = split - 1;
  const std::uint8_t* door = data + split;
  const std::size_t door_size = size - split;

  // The caller's bytes in pieces of 1 to 8 bytes.
  Utf8Coding coding;
  std::vector<std::uint8_t> pieces;
  for (std::size_t at = 0; at < caller_size;) {
    const std::size_t piece = std::min<std::size_t>(1 + (caller[at] & 7), caller_size - at);
    std::uint8_t out[8 + Utf8Coding::kMaxDecodedExtra];
    const std::size_t n = coding.Decode(caller + at, piece, out);
    Check(n <= piece + Utf8Coding::kMaxDecodedExtra);
    pieces.insert(pieces.end(), out, out + n);
    at += piece;
  }
  Check(pieces == DecodeWhole(caller, caller_size));

  // The door's bytes with a room of 0 to 15 bytes a call.
  std::vector<std::uint8_t> encoded;
  for (std::size_t at = 0, call = 0; at < door_size; ++call) {
    const std::size_t room = (door[(at + call) % door_size] >> 4) + (call % 4 == 3 ? 3 : 0);
    std::uint8_t out[32];
    std::size_t written = 99;
    const std::size_t taken = Utf8Coding::Encode(door + at, door_size - at, out, room, written);
    Check(written <= room && taken <= written);
    Check(taken > 0 || room < Utf8Coding::kMaxEncodedPerByte);
    encoded.insert(encoded.end(), out, out + written);
    at += taken;
  }
  Check(DecodeWhole(encoded.data(), encoded.size()) ==
        std::vector<std::uint8_t>(door, door + door_size));
  return 0;
}
