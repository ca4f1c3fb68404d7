// The UTF-8 coding of a line by tables: what the door's CP437 bytes become
// for the caller, what the caller's UTF-8 becomes for the door (broken
// sequences, reads that split a sequence), and the bounds.
#include "platform/lines/utf8_coding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::uint8_t* Data(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

std::string Encode(const std::string& in) {
  std::vector<std::uint8_t> out(in.size() * Utf8Coding::kMaxEncodedPerByte);
  std::size_t written = 0;
  const std::size_t taken =
      Utf8Coding::Encode(Data(in), in.size(), out.data(), out.size(), written);
  EXPECT_EQ(taken, in.size());
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
}

std::string Decode(Utf8Coding& coding, const std::string& in) {
  std::vector<std::uint8_t> out(in.size() + Utf8Coding::kMaxDecodedExtra);
  const std::size_t n = coding.Decode(Data(in), in.size(), out.data());
  EXPECT_LE(n, out.size());
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

TEST(Utf8Coding, TheDoorsBytesAsTheCallerSeesThem) {
  const struct {
    std::string door;
    std::string caller;
  } cases[] = {
      // Below 80h nothing changes: text, controls, ESC sequences, DEL.
      {"Top ten callers\r\n", "Top ten callers\r\n"},
      {"\x1b[1;33;44m\x1b[2J\x07\x01\x7f", "\x1b[1;33;44m\x1b[2J\x07\x01\x7f"},
      // Box drawing, shades, letters, the last byte.
      {"\xC9\xCD\xBB", "\u2554\u2550\u2557"},
      {"\xB0\xB1\xB2\xDB", "\u2591\u2592\u2593\u2588"},
      {"\x80\x82\xE1\xFF", "\u00C7\u00E9\u00DF\u00A0"},
      // ASCII runs longer than a word around glyphs, at every alignment.
      {"\x1b[0mABCDEFGHIJ\xC4\xC4\xC4KLMNOPQRSTUVWXYZ\xB3",
       "\x1b[0mABCDEFGHIJ\u2500\u2500\u2500KLMNOPQRSTUVWXYZ\u2502"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller);
    EXPECT_EQ(Encode(c.door), c.caller);
  }
}

// A byte whose encoding does not fit whole waits for the next call.
TEST(Utf8Coding, AByteIsTakenOnlyWhenItsWholeEncodingFits) {
  const std::string door =
      "AB\xC9"
      "C";
  const struct {
    std::size_t room;
    std::size_t taken;
    std::string written;
  } cases[] = {
      {0, 0, ""}, {1, 1, "A"}, {3, 2, "AB"}, {4, 2, "AB"}, {5, 3, "AB\u2554"}, {6, 4, "AB\u2554C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    std::uint8_t out[8];
    std::size_t written = 99;
    EXPECT_EQ(Utf8Coding::Encode(Data(door), door.size(), out, c.room, written), c.taken);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), written), c.written);
  }
}

TEST(Utf8Coding, EveryHighByteComesBackAsItself) {
  for (int b = 0x80; b < 0x100; ++b) {
    SCOPED_TRACE(b);
    Utf8Coding coding;
    EXPECT_EQ(Decode(coding, Encode(std::string(1, static_cast<char>(b)))),
              std::string(1, static_cast<char>(b)));
  }
}

// What the caller types, whole, in two reads split anywhere, and a byte at a
// time: the same CP437 bytes every way.
TEST(Utf8Coding, TheCallersUtf8AsTheDoorReadsIt) {
  const struct {
    std::string caller;
    std::string door;
  } cases[] = {
      {"Hello\r\x1b[A\x7f", "Hello\r\x1b[A\x7f"},
      {"\u00E9t\u00E9", "\x82t\x82"},
      {"\u2554\u2550\u2557\u00A0", "\xC9\xCD\xBB\xFF"},
      // Characters the code page lacks: two, three and four bytes long.
      {"\u0100\u20AC\U0001F600!",
       "??"
       "?!"},
      // The pictures of the control bytes stay text.
      {"\u263A\u2302", "??"},
      // Bytes no character starts with, each one `?`.
      {"a\x80"
       "b\xBF\xBF"
       "c",
       "a?b??c"},
      {"\xF8\xFF\xFE", "???"},
      // A missing continuation, cut by ASCII or by a later lead.
      {"\xC3"
       "A",
       "?A"},
      {"\xE2\x82"
       "x",
       "?x"},
      {"\xF0\x9F\x98"
       "\u00E9",
       "?\x82"},
      {"\xC3\xC3\xA9", "?\x82"},
      // Overlong forms, surrogates, values past U+10FFFF: each sequence one `?`.
      {"\xC0\x80"
       "a",
       "?a"},
      {"\xC1\xBF", "?"},
      {"\xE0\x81\xA9", "?"},
      {"\xF0\x80\x80\xA9", "?"},
      {"\xED\xA0\x80\xED\xBF\xBF", "??"},
      {"\xF4\x90\x80\x80", "?"},
      {"\xF7\xBF\xBF\xBF", "?"},
      // The edges that are characters (none of them in the code page).
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xE0\xA0\x80", "???"},
      // A long ASCII run with one character inside.
      {"0123456789abcdef\u00E9"
       "0123456789abcdef",
       "0123456789abcdef\x82"
       "0123456789abcdef"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.caller));
    Utf8Coding whole;
    EXPECT_EQ(Decode(whole, c.caller), c.door);
    for (std::size_t split = 1; split < c.caller.size(); ++split) {
      SCOPED_TRACE(split);
      Utf8Coding two;
      std::string door = Decode(two, c.caller.substr(0, split));
      door += Decode(two, c.caller.substr(split));
      EXPECT_EQ(door, c.door);
    }
    Utf8Coding bytewise;
    std::string door;
    for (char b : c.caller) door += Decode(bytewise, std::string(1, b));
    EXPECT_EQ(door, c.door);
  }
}

// A sequence the last read left open is kept: what comes after decides.
TEST(Utf8Coding, AnOpenSequenceWaitsForTheNextRead) {
  Utf8Coding coding;
  EXPECT_EQ(Decode(coding, "ab\xE2\x95"), "ab");
  EXPECT_EQ(Decode(coding, "\x94"), "\xC9");
  EXPECT_EQ(Decode(coding, "\xE2"), "");
  // Cut by the next read's first byte: one byte in, two out.
  EXPECT_EQ(Decode(coding, "z"), "?z");
}

}  // namespace
