// The telnet codec by tables: what the caller's bytes become and what the
// door answers, what the door's bytes become on the line, and the bounds.
#include "platform/lines/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the length explicitly because NUL is ordinary data here; building from the pointer alone
// would cut the result at the first zero byte.
std::string Bytes(const std::uint8_t* data, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(data), n);
}

// What one decoding gives: data goes on to the emulated port, replies go back to the caller.
// Keeping them apart lets a case show that a command leaks nothing into the data.
struct Decoded {
  std::string data;
  std::string replies;
};

Decoded Decode(TelnetCodec& codec, const std::string& in) {
  // The spare byte keeps data() pointing at real storage when the input is empty. Decoding may
  // drop bytes but never add any, which the check on n below holds it to.
  std::vector<std::uint8_t> data(in.size() + 1);
  std::vector<std::uint8_t> replies;
  const std::size_t n = codec.Decode(reinterpret_cast<const std::uint8_t*>(in.data()), in.size(),
                                     data.data(), replies);
  EXPECT_LE(n, in.size());
  return {Bytes(data.data(), n), Bytes(replies.data(), replies.size())};
}

// The same bytes one at a time: a command split over reads decodes the same.
Decoded DecodeBytewise(TelnetCodec& codec, const std::string& in) {
  Decoded all;
  // The codec must keep its place between calls: for IAC DO 24 the first two calls give nothing
  // and the third brings the whole reply.
  for (char c : in) {
    const Decoded one = Decode(codec, std::string(1, c));
    all.data += one.data;
    all.replies += one.replies;
  }
  return all;
}

std::string Encode(TelnetCodec& codec, const std::string& in) {
  std::uint8_t out[256];
  std::size_t written = 0;
  // Doubled 255s and the NUL after a CR make the output longer than the input, so 256 bytes suit
  // only short writes. One that did not fit would be taken in part and fail the check below.
  const std::size_t taken = codec.Encode(reinterpret_cast<const std::uint8_t*>(in.data()),
                                         in.size(), out, sizeof out, written);
  EXPECT_EQ(taken, in.size());
  return Bytes(out, written);
}

const std::string kIac = "\xFF";
// Appending single chars keeps an option of 0, so Command(kWill, kBinary) is three bytes long. As
// a C string it would end before the option.
std::string Command(char verb, char option) {
  return kIac + verb + option;
}
const char kWill = '\xFB', kWont = '\xFC', kDo = '\xFD', kDont = '\xFE';
// The raw strings below spell the last two in hex: 24 is \x18 and 31 is \x1F. Both are options the
// codec refuses.
const char kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31;

TEST(TelnetCodec, TheOfferWhenTheLineOpens) {
  TelnetCodec codec;
  std::uint8_t out[TelnetCodec::kOfferSize];
  ASSERT_EQ(codec.Offer(out), TelnetCodec::kOfferSize);
  // Five commands of three bytes, 15 in all, compared in order. Echo is offered in one direction
  // only, so a caller's own WILL ECHO is refused further down.
  EXPECT_EQ(Bytes(out, sizeof out), Command(kWill, kBinary) + Command(kDo, kBinary) +
                                        Command(kWill, kSga) + Command(kDo, kSga) +
                                        Command(kWill, kEcho));
}

TEST(TelnetCodec, CallerBytesAndTheAnswersToThem) {
  struct Case {
    const char* what;
    // Decides what a DO or WILL means: after the offer it is the caller's answer and gets no
    // reply, without it the same bytes are a request and are answered.
    bool offered;      // the door's offer went out first, as on a real line
    std::string in;    // from the caller
    std::string data;  // to the emulated port
    std::string replies;
  };
  // Holds IAC SB, option 31, a width of 80 and a height of 24 as two bytes each, then IAC SE. The
  // explicit length 4 keeps the zero high bytes.
  const std::string sb_naws =
      kIac + "\xFA\x1F" + std::string("\x00\x50\x00\x18", 4) + kIac + "\xF0";
  const std::string binary_in = Command(kWill, kBinary);
  // Replies mark changes of state only. In "switched off after agreeing", DO ECHO accepts the
  // offer silently, the first DONT brings WONT, and the second matches the state and brings
  // nothing. Literals are split after \xFF where a letter such as b follows, since it would be
  // read as another hex digit.
  const Case cases[] = {
      {"plain data", true, "hello", "hello", ""},
      {"IAC IAC is one 255", true,
       "a\xFF\xFF"
       "b\xFF\xFF",
       "a\xFF"
       "b\xFF",
       ""},
      {"CR NUL is CR", true, std::string("x\r\0y", 4), "x\ry", ""},
      {"CR LF is CR", true, "x\r\ny", "x\ry", ""},
      {"bare CR stays", true, "x\ry", "x\ry", ""},
      {"CR CR NUL", true, std::string("\r\r\0", 3), "\r\r", ""},
      {"CR then IAC IAC", true, "\r\xFF\xFF", "\r\xFF", ""},
      {"LF and NUL alone stay", true, std::string("\n\0", 2), std::string("\n\0", 2), ""},
      {"binary caller: CR NUL and CR LF stay", true, binary_in + std::string("\r\0\r\n", 4),
       std::string("\r\0\r\n", 4), ""},
      {"unknown DO refused", true, Command(kDo, kTtype), "", Command(kWont, kTtype)},
      {"unknown WILL refused", true, Command(kWill, kNaws), "", Command(kDont, kNaws)},
      {"unknown DONT, WONT match the state", true, Command(kDont, kTtype) + Command(kWont, kNaws),
       "", ""},
      {"DO for a door-only option from the caller's side", true, Command(kWill, kEcho), "",
       Command(kDont, kEcho)},
      {"answers to the offer are not answered", true,
       Command(kDo, kBinary) + Command(kWill, kBinary) + Command(kDo, kSga) + Command(kWill, kSga) +
           Command(kDo, kEcho),
       "", ""},
      {"a repeat of the current state is not answered", true,
       Command(kDo, kEcho) + Command(kDo, kEcho) + Command(kWill, kSga) + Command(kWill, kSga), "",
       ""},
      {"refusals of the offer are not answered", true,
       Command(kDont, kEcho) + Command(kWont, kBinary) + Command(kDont, kEcho), "", ""},
      {"asked again after a refusal", true, Command(kDont, kEcho) + Command(kDo, kEcho), "",
       Command(kWill, kEcho)},
      {"switched off after agreeing", true,
       Command(kDo, kEcho) + Command(kDont, kEcho) + Command(kDont, kEcho), "",
       Command(kWont, kEcho)},
      {"caller's side off after agreeing", true, Command(kWill, kSga) + Command(kWont, kSga), "",
       Command(kDont, kSga)},
      {"requests without an offer are agreed", false, Command(kDo, kSga) + Command(kWill, kBinary),
       "", Command(kWill, kSga) + Command(kDo, kBinary)},
      {"subnegotiation dropped", true, "a" + sb_naws + "b", "ab", ""},
      {"IAC IAC inside a subnegotiation", true,
       kIac + "\xFA\x18\xFF\xFF\x01" + kIac +
           "\xF0"
           "c",
       "c", ""},
      {"a command ends a subnegotiation", true, kIac + "\xFA\x18\x01" + Command(kDo, kTtype) + "z",
       "z", Command(kWont, kTtype)},
      {"other commands dropped", true,
       "a\xFF\xF1\xFF\xF6\xFF\xF9\xFF\xF2\xFF\xF0"
       "b",
       "ab", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool bytewise : {false, true}) {
      // A new codec for each run, since options agreed or a CR seen in one run would change the
      // next.
      TelnetCodec codec;
      std::uint8_t offer[TelnetCodec::kOfferSize];
      // Called for its effect on the codec's state; the bytes themselves are not looked at.
      if (c.offered) codec.Offer(offer);
      const Decoded got = bytewise ? DecodeBytewise(codec, c.in) : Decode(codec, c.in);
      EXPECT_EQ(got.data, c.data) << (bytewise ? "byte by byte" : "at once");
      EXPECT_EQ(got.replies, c.replies) << (bytewise ? "byte by byte" : "at once");
    }
  }
}

// A stray IAC SB (a file sent raw to a telnet line) swallows a bounded
// number of bytes, then data flows again.
TEST(TelnetCodec, ASubnegotiationIsBounded) {
  TelnetCodec codec;
  // No IAC SE follows. The run of x and the y after it are swallowed and z is the first byte
  // through, which pins the bound to the exact byte.
  const std::string in = kIac + "\xFA" + std::string(TelnetCodec::kMaxSubnegotiation, 'x') + "yz";
  EXPECT_EQ(Decode(codec, in).data, "z");
  EXPECT_EQ(Decode(codec, "after").data, "after");
}

TEST(TelnetCodec, DoorBytesOnTheLine) {
  struct Case {
    const char* what;
    bool binary;  // the caller said DO BINARY
    // Each string is a separate Encode call on one codec, so a CR at the end of one write is
    // completed by the start of the next.
    std::vector<std::string> writes;
    std::string line;
  };
  // A CR goes out at once and the byte after it decides about the NUL: writes of CR and x give CR,
  // then NUL x, while CR and LF gain nothing.
  const Case cases[] = {
      {"plain", false, {"abc"}, "abc"},
      {"255 doubled",
       false,
       {"\xFF"
        "a\xFF"},
       "\xFF\xFF"
       "a\xFF\xFF"},
      {"CR LF stays", false, {"x\r\n"}, "x\r\n"},
      {"bare CR gets NUL", false, {"\rx"}, std::string("\r\0x", 3)},
      {"CR CR LF", false, {"\r\r\n"}, std::string("\r\0\r\n", 4)},
      {"CR before 255", false, {"\r\xFF"}, std::string("\r\0\xFF\xFF", 4)},
      {"CR and LF in two writes", false, {"\r", "\n"}, "\r\n"},
      {"CR and other in two writes", false, {"\r", "x"}, std::string("\r\0x", 3)},
      {"binary: CR alone", true, {"\rx\r"}, "\rx\r"},
      {"binary: 255 still doubled", true, {"\xFF"}, "\xFF\xFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TelnetCodec codec;
    std::uint8_t offer[TelnetCodec::kOfferSize];
    codec.Offer(offer);
    // Accepts the WILL BINARY of the offer. The offer alone does not switch the door's side to
    // binary, as the next check shows for the other cases.
    if (c.binary) Decode(codec, Command(kDo, kBinary));
    EXPECT_EQ(codec.LocalBinary(), c.binary);
    std::string line;
    for (const std::string& w : c.writes) line += Encode(codec, w);
    EXPECT_EQ(line, c.line);
  }
}

TEST(TelnetCodec, APendingCrIsSettledAndAByteIsTakenOnlyWhole) {
  TelnetCodec codec;
  std::uint8_t out[4];
  std::size_t written;
  const std::uint8_t cr = '\r', iac = 0xFF, x = 'x';
  EXPECT_EQ(codec.Settle(out), 0u);
  EXPECT_EQ(codec.Encode(&cr, 1, out, 1, written), 1u);
  // The x owes the NUL for the CR before it, so it needs two bytes of room. With one, nothing is
  // taken or written and the CR stays pending.
  EXPECT_EQ(codec.Encode(&x, 1, out, 1, written), 0u) << "NUL and x need two";
  EXPECT_EQ(written, 0u);
  // Settle writes the owed NUL without waiting for another byte. The debt is then cleared, so a
  // second call gives 0.
  ASSERT_EQ(codec.Settle(out), 1u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(codec.Settle(out), 0u);
  // Half an escaped 255 would make the next byte on the line look like a command, so the pair is
  // written whole or not at all.
  EXPECT_EQ(codec.Encode(&iac, 1, out, 1, written), 0u) << "IAC IAC needs two";
  EXPECT_EQ(codec.Encode(&iac, 1, out, 2, written), 1u);
  EXPECT_EQ(written, 2u);
}

}  // namespace
