// Differential test: the same ANSI streams through the local console and
// through libvterm (80 x 25); the screens must agree cell for cell wherever
// the console's rules and VT100 agree.
#ifdef MOSSGATE_HAVE_VTERM

#include <gtest/gtest.h>
#include <vterm.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "console/ansi_console.h"
#include "console_fixture.h"
#include "platform/screen/screen.h"

namespace {

// clang-format off
// The one table of intended differences: where the console's rules differ
// from VT100 on purpose, and how the generated input keeps clear of them.
//
// | console                                    | VT100 (libvterm)                 | generated input           |
// |--------------------------------------------|----------------------------------|---------------------------|
// | ESC[J, ESC[K without parameter: all        | ESC[0J, ESC[0K                   | parameter 0, 1 or 2 given |
// | ESC[2J also homes the cursor               | cursor stays                     | ESC[H follows ESC[2J      |
// | missing SGR parameter is 1 (bold)          | missing parameter is 0 (reset)   | no empty parameters       |
// | SGR 4/6 bold/blink, 8 black on black,      | underline, blink, conceal,       | SGR 0, 1, 5, 30-37,       |
// |   7/27 swap nibbles, 22/25/39/49 ignored   |   normal, steady, defaults       |   40-47 only              |
// | moves beyond the last row or column        | clamped to the edge              | targets kept on screen    |
// |   leave the cursor where it is             |                                  |                           |
// | ESC x, sixth parameter, ";;", unknown      | interpreted or swallowed         | never sent                |
// |   final: shown as text (replayed)          |                                  |                           |
// | over five digits dropped, wrap at 65536    | clamped                          | at most three digits      |
// | LF writes on black: scrolled-in row black  | row takes the current background | LF only on black ground   |
// | wrap as column 80 is written               | pending wrap until the next char | text stops at column 79   |
// | TAB, FF, BEL, DEL, other controls: glyphs, | tab stops, FF as LF, ignored     | CR, LF, BS only           |
// |   clear, beep                              |                                  |                           |
// | ESC[s / ESC[u keep the position only       | ESC 7 / ESC 8 also keep the pen  | ESC[0m follows ESC[u      |
// | ESC[u before any save goes to 1,1          | ESC 8 before a save: no move     | ESC[u only after ESC[s    |
// | h and l modes ignored                      | modes set                        | only ESC[?7h              |
// | bytes 80h-9Fh are glyphs                   | C1 controls                      | never sent                |
// | blank cells take the whole attribute       | blank cells take the pen colours | blank: background compared|
// clang-format on

constexpr std::uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

class Vterm {
 public:
  Vterm() : vt_(vterm_new(kScreenRows, kScreenColumns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Vterm() { vterm_free(vt_); }
  Vterm(const Vterm&) = delete;
  Vterm& operator=(const Vterm&) = delete;

  // The console's bytes are CP437 cells, shown by code; libvterm gets the
  // same codes as UTF-8, and the save and restore of the cursor as ESC 7 and
  // ESC 8 (this libvterm has no CSI s and u).
  void Write(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto b = static_cast<std::uint8_t>(bytes[i]);
      if (b == 27 && bytes.compare(i, 3, "\x1b[s") == 0) {
        out +=
            "\x1b"
            "7";
        i += 2;
      } else if (b == 27 && bytes.compare(i, 3, "\x1b[u") == 0) {
        out +=
            "\x1b"
            "8";
        i += 2;
      } else if (b >= 0x80) {
        out.push_back(static_cast<char>(0xC0 | (b >> 6)));
        out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
      } else {
        out.push_back(static_cast<char>(b));
      }
    }
    vterm_input_write(vt_, out.data(), out.size());
  }

  ScreenCell Cell(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    ScreenCell out{};
    out.ch = cell.chars[0] == 0 ? ' ' : static_cast<std::uint8_t>(cell.chars[0]);
    std::uint8_t fg = 7, bg = 0;
    if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) {
      fg = kAnsiToPc[cell.fg.indexed.idx & 7];
    }
    if (VTERM_COLOR_IS_INDEXED(&cell.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) {
      bg = kAnsiToPc[cell.bg.indexed.idx & 7];
    }
    if (cell.attrs.reverse) std::swap(fg, bg);
    out.attr = static_cast<std::uint8_t>(fg | (cell.attrs.bold ? 0x08 : 0) | (bg << 4) |
                                         (cell.attrs.blink ? 0x80 : 0));
    return out;
  }

  void Cursor(int& column, int& row) const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    column = pos.col + 1;
    row = pos.row + 1;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

class VtermDifferentialTest : public ConsoleFixture {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    fed_.clear();
    saved_ = false;
  }

  // Feeds bytes to both; the console gets them in pieces of random size so
  // that sequences are split across calls.
  void Feed(const std::string& bytes) {
    vterm_.Write(bytes);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
      const std::size_t n = std::min<std::size_t>(bytes.size() - pos, 1 + rng_() % 40);
      ConsoleWrite(bytes.substr(pos, n));
      pos += n;
    }
    fed_ += bytes;
  }

  void ExpectSameScreen() {
    int mismatches = 0;
    for (int row = 1; row <= kScreenRows && mismatches < 5; ++row) {
      for (int column = 1; column <= kScreenColumns && mismatches < 5; ++column) {
        const ScreenCell ours = ScreenCellAt(column, row);
        const ScreenCell theirs = vterm_.Cell(column, row);
        const std::uint8_t our_ch = ours.ch == 0 ? ' ' : ours.ch;
        const bool blank = our_ch == ' ' && theirs.ch == ' ';
        const std::uint8_t mask = blank ? 0x70 : 0xFF;
        if (our_ch != theirs.ch || (ours.attr & mask) != (theirs.attr & mask)) {
          ADD_FAILURE() << "cell " << column << "," << row << ": console '" << our_ch << "' "
                        << std::hex << int(ours.attr) << ", vterm '" << theirs.ch << "' "
                        << int(theirs.attr) << std::dec << " after " << fed_.size() << " bytes";
          ++mismatches;
        }
      }
    }
    int column = 0, row = 0;
    vterm_.Cursor(column, row);
    EXPECT_EQ(ScreenWhereX(), column);
    EXPECT_EQ(ScreenWhereY(), row);
    if (::testing::Test::HasFailure()) ADD_FAILURE() << "stream: " << Visible(fed_);
  }

  // The stream with ESC and control bytes made visible, for a failure report.
  static std::string Visible(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
      const auto b = static_cast<std::uint8_t>(c);
      if (b == 27) {
        out += "\\e";
      } else if (b < 32 || b >= 127) {
        out += "\\x" + std::string(1, "0123456789abcdef"[b >> 4]) + "0123456789abcdef"[b & 15];
      } else {
        out.push_back(c);
      }
    }
    return out;
  }

  // Random text that stops before column 80 (see the table).
  std::string Text() {
    const int room = kScreenColumns - ScreenWhereX();
    const int n = room <= 0 ? 0 : static_cast<int>(rng_() % (room + 1));
    std::string text;
    for (int i = 0; i < n; ++i) {
      const int pick = static_cast<int>(rng_() % 100);
      if (pick < 85) {
        text.push_back(static_cast<char>(0x20 + rng_() % 95));
      } else {
        text.push_back(static_cast<char>(0xA0 + rng_() % 96));
      }
    }
    return text;
  }

  std::string Number(int value) { return std::to_string(value); }

  std::string Rendition() {
    static const int kValues[] = {0,  1,  5,  30, 31, 32, 33, 34, 35, 36,
                                  37, 40, 41, 42, 43, 44, 45, 46, 47};
    const int count = 1 + static_cast<int>(rng_() % 5);
    std::string seq = "\x1b[";
    for (int i = 0; i < count; ++i) {
      if (i > 0) seq += ';';
      seq += Number(kValues[rng_() % std::size(kValues)]);
    }
    return seq + "m";
  }

  // One random step of a stream, chosen with the screen's state in view so
  // that it stays inside the rules both sides share.
  std::string Step() {
    const int column = ScreenWhereX();
    const int row = ScreenWhereY();
    switch (rng_() % 14) {
      case 0:
      case 1:
      case 2:
        return Text();
      case 3:
        return Rendition();
      case 4:
        return "\x1b[" + Number(1 + rng_() % kScreenRows) + ";" +
               Number(1 + rng_() % (kScreenColumns - 1)) + (rng_() % 2 ? "H" : "f");
      case 5:
        return "\x1b[" + Number(rng_() % (row + 3)) + "A";
      case 6:
        return "\x1b[" + Number(rng_() % (kScreenRows - row + 1)) + "B";
      case 7:
        return column >= kScreenColumns - 1
                   ? std::string("\b")
                   : "\x1b[" + Number(rng_() % (kScreenColumns - 1 - column)) + "C";
      case 8:
        return "\x1b[" + Number(rng_() % (column + 3)) + "D";
      case 9: {
        const int p = static_cast<int>(rng_() % 3);
        return "\x1b[" + Number(p) + "J" + (p == 2 ? "\x1b[H" : "");
      }
      case 10:
        return "\x1b[" + Number(rng_() % 3) + "K";
      case 11: {
        // Line feed only on a black background (see the table).
        const std::string ground = (ScreenTextAttr() & 0x70) != 0 ? "\x1b[40m" : "";
        return ground + (rng_() % 2 ? "\r\n" : "\n");
      }
      case 12:
        return rng_() % 2 ? "\r" : "\b";
      default:
        if (rng_() % 4 == 0) return "\x1b[?7h";
        // libvterm restores nothing before a first save.
        if (saved_ && rng_() % 2) return "\x1b[u\x1b[0m";
        saved_ = true;
        return "\x1b[s";
    }
  }

  Vterm vterm_;
  std::mt19937 rng_{12345};
  std::string fed_;
  bool saved_ = false;
};

TEST_F(VtermDifferentialTest, RandomSequenceCorpus) {
  for (int stream = 0; stream < 200; ++stream) {
    SetUp();
    vterm_.Write("\x1b[0m\x1b[2J\x1b[H");
    for (int step = 0; step < 400; ++step) {
      Feed(Step());
      if (step % 50 == 49) {
        ExpectSameScreen();
        if (HasFailure()) return;
      }
    }
  }
}

// Bulletin-like text: colour changes as the code expanders produce them,
// lines of text ended by CR LF, scrolling past the bottom.
TEST_F(VtermDifferentialTest, BulletinText) {
  const char* const kColours[] = {"\x1b[0;1;33m", "\x1b[0;37m", "\x1b[0m\x1b[1;37m",
                                  "\x1b[0;36m",   "\x1b[5;31m", "\x1b[0;30;47m\x1b[40m",
                                  "\x1b[0;1;32m", "\x1b[0;35m", "\x1b[1;34m\x1b[5m"};
  std::string text = "\x1b[2J\x1b[H";
  for (int line = 0; line < 60; ++line) {
    text += kColours[line % std::size(kColours)];
    text.append(" ").append(std::to_string(line + 1)).append(". ");
    text += kColours[(line * 7 + 3) % std::size(kColours)];
    text +=
        std::string(static_cast<std::size_t>(10 + line % 40), static_cast<char>('A' + line % 26));
    text += "\x1b[0m\r\n";
  }
  Feed(text);
  ExpectSameScreen();
}

// The top-ten report as the bulletin writer lays it out: a framed table of
// names and counts in the configured colours.
TEST_F(VtermDifferentialTest, TopTenReport) {
  std::string text = "\x1b[2J\x1b[H\x1b[0;1;37m";
  text += "  Top 10 callers of Mossy Board\r\n\r\n";
  for (int i = 1; i <= 10; ++i) {
    text += "\x1b[0;1;33m " + std::string(i < 10 ? " " : "") + std::to_string(i) + ". ";
    text += "\x1b[0;1;36mCaller number " + std::to_string(i) + std::string(20, ' ');
    text += "\x1b[0;37m" + std::to_string(1000 - i * 37) + "\r\n";
  }
  text += "\x1b[0m\x1b[5;1H\x1b[1;31;44mchanged\x1b[0m\x1b[20;1H";
  Feed(text);
  ExpectSameScreen();
}

}  // namespace

#endif  // MOSSGATE_HAVE_VTERM
