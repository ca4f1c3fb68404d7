// Fuzz target: the telnet codec. Arbitrary caller bytes are decoded in
// pieces (never more data than input, no IAC let through undoubled, every
// answer one whole command, at most one per request); then arbitrary door
// bytes are encoded in pieces of arbitrary room and decoded by a second
// codec, which must give them back as sent.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/lines/telnet_codec.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool IsVerb(std::uint8_t b) {
  return b == kTelnetWill || b == kTelnetWont || b == kTelnetDo || b == kTelnetDont;
}

// What the door's side makes of a non-binary sender's line: CR LF is one CR.
std::string AsReceivedNotBinary(const std::string& sent) {
  std::string out;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    out.push_back(sent[i]);
    if (sent[i] == '\r' && i + 1 < sent.size() && sent[i + 1] == '\n') ++i;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const std::size_t split = 1 + data[1] * (size - 1) / 256;
  const std::uint8_t* caller = data + 1;
  const std::size_t caller_size = split - 1;
  const std::uint8_t* door = data + split;
  const std::size_t door_size = size - split;

  TelnetCodec codec;
  std::uint8_t offer[TelnetCodec::kOfferSize];
  if (flags & 1) codec.Offer(offer);

  // The caller's bytes in pieces of 1 to 16 bytes.
  std::vector<std::uint8_t> decoded(caller_size + 1);
  std::vector<std::uint8_t> replies;
  std::size_t iacs_out = 0;
  for (std::size_t at = 0; at < caller_size;) {
    const std::size_t piece = std::min<std::size_t>(1 + (caller[at] & 15), caller_size - at);
    const std::size_t before = replies.size();
    const std::size_t n = codec.Decode(caller + at, piece, decoded.data(), replies);
    Check(n <= piece);
    for (std::size_t i = 0; i < n; ++i) iacs_out += decoded[i] == kTelnetIac;
    for (std::size_t i = before; i < replies.size(); i += TelnetCodec::kReplySize) {
      Check(i + TelnetCodec::kReplySize <= replies.size());
      Check(replies[i] == kTelnetIac && IsVerb(replies[i + 1]));
    }
    at += piece;
  }
  // A 255 in the data stands for a doubled IAC in the input, and each answer
  // for a request (IAC and a verb; escaped pairs counted too, as a bound).
  std::size_t iacs_in = 0, requests = 0;
  for (std::size_t i = 0; i < caller_size; ++i) {
    iacs_in += caller[i] == kTelnetIac;
    if (caller[i] == kTelnetIac && i + 1 < caller_size && IsVerb(caller[i + 1])) ++requests;
  }
  Check(iacs_out * 2 <= iacs_in);
  Check(replies.size() <= requests * TelnetCodec::kReplySize);

  // The door's bytes through this codec and back through a peer's, whose
  // view of binary mode is the door's.
  TelnetCodec peer;
  std::vector<std::uint8_t> peer_replies;
  std::uint8_t scratch[8];
  if (codec.LocalBinary()) {
    const std::uint8_t will_binary[] = {kTelnetIac, kTelnetWill, kTelnetBinary};
    peer.Decode(will_binary, sizeof will_binary, scratch, peer_replies);
  }
  std::string line;
  for (std::size_t at = 0; at < door_size;) {
    std::uint8_t out[64];
    const std::size_t room = 1 + (door[at] % sizeof out);
    std::size_t written = 0;
    const std::size_t taken = codec.Encode(door + at, door_size - at, out, room, written);
    Check(written <= room);
    Check(taken > 0 || room < TelnetCodec::kMaxEncodedPerByte);
    line.append(reinterpret_cast<const char*>(out), written);
    if (taken == 0) {
      // Room enough for any byte always takes one.
      Check(codec.Encode(door + at, 1, out, TelnetCodec::kMaxEncodedPerByte, written) == 1);
      line.append(reinterpret_cast<const char*>(out), written);
      ++at;
      continue;
    }
    at += taken;
  }
  std::uint8_t last[1];
  line.append(reinterpret_cast<const char*>(last), codec.Settle(last));
  std::vector<std::uint8_t> back(line.size() + 1);
  const std::size_t n = peer.Decode(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(),
                                    back.data(), peer_replies);
  const std::string sent(reinterpret_cast<const char*>(door), door_size);
  const std::string got(reinterpret_cast<const char*>(back.data()), n);
  Check(got == (codec.LocalBinary() ? sent : AsReceivedNotBinary(sent)));
  return 0;
}
