// The console's layers on their own: the parser's events for byte streams,
// and what the terminal state asks of the speaker, which the screen tests
// cannot see.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/console_parser.h"
#include "console/console_terminal.h"

namespace {

// The parser's events as text: text(..) control(hex) seq(final values
// "bytes") with * before a missing value, malformed(..).
class EventLog {
 public:
  std::size_t Text(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && static_cast<std::uint8_t>(text[n]) >= 0x20) ++n;
    if (n > 0) log += "text(" + std::string(text.substr(0, n)) + ") ";
    return n;
  }
  void Control(std::uint8_t ch) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x", ch);
    log += "control(" + std::string(hex) + ") ";
  }
  void Sequence(const ConsoleSequence& sequence) {
    log += "seq(" + std::string(1, static_cast<char>(sequence.final));
    for (int i = 1; i <= sequence.count; ++i)
      log += (sequence.missing[i] ? " *" : " ") + std::to_string(sequence.value[i]);
    log += " \"" + std::string(sequence.bytes) + "\") ";
  }
  void Malformed(std::string_view bytes) { log += "malformed(" + std::string(bytes) + ") "; }

  std::string log;
};

TEST(ConsoleParser, EventsOfByteStreams) {
  struct Case {
    std::vector<std::string> pieces;  // one ParseConsoleText call each
    std::string events;
  };
  const Case cases[] = {
      {{"AB\r\nC"}, "text(AB) control(0d) control(0a) text(C) "},
      {{"\x1b[1;22H"}, "seq(H 1 22 \"[1;22H\") "},
      {{"\x1b[;5H"}, "seq(H *1 5 \"[;5H\") "},
      {{"\x1b[m"}, "seq(m *1 \"[m\") "},
      {{"\x1b[?7h"}, "seq(h 7 \"[?7h\") "},
      {{"\x1b[1234567m"}, "seq(m 12345 \"[1234567m\") "},
      {{"\x1b[70000C"}, "seq(C 4464 \"[70000C\") "},
      {{"\x1b[5X"}, "seq(X 5 \"[5X\") "},
      {{"\x1bx"}, "malformed(x) "},
      {{"\x1b[1;;"}, "malformed([1;;) "},
      {{"\x1b[1;2;3;4;5;6m"}, "malformed([1;2;3;4;5) text(6m) "},
      {{"\x1b[12345678;12m"}, "seq(m 12345 12 \"[12345678;\") "},
      {{"\x1b", "[1;", "31mA"}, "seq(m 1 31 \"[1;31m\") text(A) "},
      {{"\x1b\x1b[H"}, "malformed(\x1b) text([H) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.pieces));
    ConsoleParserState parser;
    EventLog events;
    for (const std::string& piece : c.pieces) ParseConsoleText(parser, piece, events);
    EXPECT_EQ(events.log, c.events);
    EXPECT_EQ(parser.ParserState, kConsoleText);
  }
}

// A screen that keeps the cursor and attribute and logs the speaker and
// the bytes written.
class SpeakerLog {
 public:
  std::size_t WritePrintable(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && static_cast<std::uint8_t>(text[n]) >= 0x20) WriteChar(text[n++]);
    return n;
  }
  void WriteChar(std::uint8_t ch) {
    log += ch == 7 ? std::string("<bel glyph>") : std::string(1, static_cast<char>(ch));
    ++column_;
  }
  void GoTo(int column, int row) {
    column_ = column;
    row_ = row;
  }
  int Column() { return column_; }
  int Row() { return row_; }
  void ClearToEndOfRow() {}
  void Clear() { log += "<clear>"; }
  std::uint8_t Attribute() { return attribute_; }
  void SetAttribute(std::uint8_t attribute) { attribute_ = attribute; }
  void Sound(unsigned hertz) { log += "<sound " + std::to_string(hertz) + ">"; }
  void Delay(unsigned milliseconds) { log += "<delay " + std::to_string(milliseconds) + ">"; }
  void NoSound() { log += "<quiet>"; }

  std::string log;

 private:
  int column_ = 1, row_ = 1;
  std::uint8_t attribute_ = 0x07;
};

TEST(ConsoleTerminal, TheBellsTune) {
  const std::string tune = "<sound 400><delay 150><sound 300><delay 100><quiet>";
  struct Case {
    const char* what;
    std::string input;
    std::string log;
  };
  const Case cases[] = {
      {"a bell in text plays the tune", "A\aB", "A" + tune + "B"},
      {"a bell as a final plays it on the replay", "\x1b[\a", "[" + tune},
      // Deliberate: right after ESC a bell ends the sequence as malformed and
      // is drawn as its glyph, silently.
      {"a bell right after ESC is drawn", "\x1b\a", "<bel glyph>"},
      {"a form feed clears", "A\f", "A<clear>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleParserState parser;
    ConsoleTerminalState state;
    SpeakerLog screen;
    ConsoleTerminal<SpeakerLog> terminal(state, screen);
    ParseConsoleText(parser, c.input, terminal);
    EXPECT_EQ(screen.log, c.log);
  }
}

}  // namespace
