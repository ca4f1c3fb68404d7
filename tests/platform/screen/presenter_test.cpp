// The presenters: plain text as drawn, the terminal painting (only what
// changed, never a raw control byte from the screen, the terminal given back
// at the end and on a terminating signal) and the screen dump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/host_clock.h"
#include "platform/screen/screen.h"
#include "platform/screen/screen_dump.h"
#include "platform/screen/screen_picture.h"
#include "platform/screen/screen_presenter.h"
#include "platform/screen/terminal_presenter.h"
#include "terminal_emulator.h"
#include "test_support.h"

namespace {

// xterm's private mode 1049, which saves the cursor and switches to the alternate screen. The
// tests look for it at offset 0 of the output, so anything sent ahead of it fails them.
constexpr char kAltScreenOn[] = "\x1b[?1049h";

// The screen is shared by the whole process, so tests start from here. Setting mode 3 blanks the
// cells to 07 but keeps the text attribute, so the attribute has to be set by its own call.
void ResetScreen() {
  SetScreenTextAttr(0x07);
  SetScreenVideoMode(3);
}

// A pipe standing in for the host's standard output.
class OutputPipe {
 public:
  OutputPipe() {
    EXPECT_EQ(pipe(fds_), 0);
    // Drain reads until nothing is left while this process still holds the write end open, so a
    // blocking read would wait forever once the pipe is empty. The write end stays blocking.
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~OutputPipe() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int write_fd() const { return fds_[1]; }
  // Takes what was written since the last call. The loop ends when read returns -1 on an empty
  // pipe, or 0 at end of file, so an empty string means that nothing was sent.
  std::string Drain() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) out.append(buffer, n);
    return out;
  }

 private:
  int fds_[2];
};

// The platform's clock, stepped by the tests past the refresh interval.
std::int64_t test_now = 1'000'000;
// Time stands still between steps, so a refresh falls due only when a test says so. The value is
// not set back between tests and therefore only grows.
std::int64_t TestClock() {
  return test_now;
}

// Installs the stepped clock for one test.
struct SteppedClock {
  // The destructor also runs when an ASSERT leaves the test early, so the stepped clock cannot
  // leak into a later test.
  SteppedClock() { SetMonotonicClockForTests(TestClock); }
  ~SteppedClock() { SetMonotonicClockForTests(nullptr); }
};

// The clock moves first, so that the interval has passed by the time the refresh is asked for.
void StepClockThenRefresh() {
  test_now += 30'000;
  RefreshScreenPresenter();
}

// The terminal type the in-process terminal presenter paints for.
const TerminalCapabilities& Xterm() {
  // Loaded on the first call and shared from then on. StartScreenPresenter is given no terminal
  // type, so tests that start it with kTerminal call this first to have TERM set. A failed load is
  // reported on every call, not just the first.
  static TerminalCapabilities caps;
  static bool loaded = [] {
    setenv("TERM", "xterm-256color", 1);
    return LoadTerminalCapabilities("xterm-256color", caps);
  }();
  EXPECT_TRUE(loaded);
  return caps;
}

TEST(PlainPresenter, WritesEveryDrawnGlyphAndCrLfOnly) {
  ResetScreen();
  OutputPipe out;
  StartScreenPresenter(ScreenPresentation::kPlain, out.write_fd());
  ScreenWrite("Hi\x01\x1b[2J");  // an escape sequence from a caller stays glyphs
  ScreenWriteChar('\a');         // BEL: nothing
  ScreenClear();                 // clearing: nothing
  ScreenClearEol();
  ScreenWrite("\r\n\xB3\b\xDB");  // BS: nothing
  ScreenGotoXY(10, 10);
  // The explicit length is needed because the text begins with a NUL, which would otherwise end it
  // at length 0.
  ScreenWrite(std::string("\0\xFF", 2));
  FinishScreenPresenter();
  // Byte 01 becomes ☺ and 1B becomes ←, so "[2J" is left as harmless text. CR and LF pass through,
  // B3 and DB become │ and █, 00 a space and FF a no-break space. The cursor move to 10,10 leaves
  // no trace.
  EXPECT_EQ(out.Drain(), "Hi☺←[2J\r\n│█ \u00A0");
  ScreenWrite("after");  // no presenter any more
  FinishScreenPresenter();
  EXPECT_EQ(out.Drain(), "");
}

// The clock does not move during the long write, so what arrives early was pushed out by a full
// buffer: at least 4096 bytes, yet not all 10000. The rest has to wait for the refresh, and the
// sum shows that no byte was lost or sent twice.
TEST(PlainPresenter, FlushesAFullBufferAndAtRefresh) {
  SteppedClock clock;
  ResetScreen();
  OutputPipe out;
  StartScreenPresenter(ScreenPresentation::kPlain, out.write_fd());
  ScreenWrite(std::string(10000, 'a'));
  std::string early = out.Drain();
  EXPECT_GE(early.size(), 4096u);
  EXPECT_LT(early.size(), 10000u);
  StepClockThenRefresh();
  EXPECT_EQ(early.size() + out.Drain().size(), 10000u);
  ScreenWrite("tail");
  StepClockThenRefresh();
  EXPECT_EQ(out.Drain(), "tail");
  FinishScreenPresenter();
}

// A pipe is not a terminal, so kAuto must settle on plain text. A descriptor of -1 must be
// accepted by both the plain and the terminal presentation. The output is read after the finish,
// so it does not matter whether the refresh on the real clock was due.
TEST(ScreenPresenter, ChoosesByPresentationAndDescriptor) {
  const struct {
    const char* name;
    ScreenPresentation presentation;
    bool use_fd;
    std::string expected;
  } cases[] = {
      {"auto on a pipe is plain", ScreenPresentation::kAuto, true, "x\r\n"},
      {"off shows nothing", ScreenPresentation::kOff, true, ""},
      {"no descriptor shows nothing", ScreenPresentation::kPlain, false, ""},
      {"no descriptor, terminal", ScreenPresentation::kTerminal, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetScreen();
    OutputPipe out;
    StartScreenPresenter(c.presentation, c.use_fd ? out.write_fd() : -1);
    ScreenWriteLine("x");
    RefreshScreenPresenter();
    FinishScreenPresenter();
    EXPECT_EQ(out.Drain(), c.expected);
  }
}

// Every control string the painter may send for a terminal type.
std::vector<std::string> ControlStrings(const TerminalCapabilities& caps) {
  std::vector<std::string> all{caps.alternate_screen_on,
                               caps.alternate_screen_off,
                               caps.clear,
                               caps.cursor_hidden,
                               caps.cursor_shown,
                               caps.wrap_off,
                               caps.wrap_on,
                               caps.normal_rendition,
                               caps.bold,
                               caps.blink,
                               caps.reverse,
                               caps.restore};
  all.insert(all.end(), caps.foreground.begin(), caps.foreground.end());
  all.insert(all.end(), caps.background.begin(), caps.background.end());
  all.insert(all.end(), caps.move_to.begin(), caps.move_to.end());
  all.insert(all.end(), caps.right.begin(), caps.right.end());
  all.insert(all.end(), caps.left.begin(), caps.left.end());
  // A terminal type without some ability has an empty string for it. An empty string would match
  // at every position in StripControlSequences and advance by 0, so the loop there would not end.
  std::erase(all, std::string());
  return all;
}

// Takes out the entry's control strings (longest first); anything below 20h
// but CR and LF, or DEL, left over would be a raw byte reaching the terminal.
std::string StripControlSequences(const TerminalCapabilities& caps, const std::string& bytes,
                                  std::string& stray) {
  std::vector<std::string> controls = ControlStrings(caps);
  // If one control string is the beginning of another, trying the short one first would leave the
  // tail of the long one behind as if it were text.
  std::sort(controls.begin(), controls.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  std::string text;
  for (std::size_t i = 0; i < bytes.size();) {
    // Unsigned, because the bytes of a UTF-8 glyph are 80h and above. As a signed char they would
    // be negative, fall below 20h and be taken for control bytes.
    unsigned char b = bytes[i];
    if (b < 0x20 || b == 0x7F) {
      bool known = false;
      for (const std::string& control : controls) {
        if (bytes.compare(i, control.size(), control) == 0) {
          i += control.size();
          known = true;
          break;
        }
      }
      if (known) continue;
      // A stray byte is reported with its value and offset but still copied to the text, so the
      // scan goes on and one run lists all of them.
      if (b != '\r' && b != '\n')
        stray += "raw byte " + std::to_string(b) + " at " + std::to_string(i) + "; ";
    }
    text += static_cast<char>(b);
    ++i;
  }
  return text;
}

// Draws 256 cells, three full rows and 16 cells of the fourth, in which each attribute occurs
// once, since XOR with a constant maps the byte values one to one. Byte 00 gets 5A, for example,
// and byte 5A gets 00.
void FillWithEveryByte() {
  ResetScreen();
  for (int i = 0; i < 256; ++i) {
    SetScreenTextAttr(static_cast<std::uint8_t>(i ^ 0x5A));
    // Bytes 7, 8, 10 and 13 are obeyed by the screen instead of drawn. A letter in their place
    // keeps one cell for each step of the loop.
    ScreenWriteChar(i == 7 || i == 8 || i == 10 || i == 13 ? 'c' : static_cast<std::uint8_t>(i));
  }
  // A caller's escape sequences are text to the screen service.
  ScreenGotoXY(1, 10);
  SetScreenTextAttr(0x8C);
  ScreenWrite("ESC:");
  // Byte 9B is included because a terminal reading 8-bit controls takes it for the start of a
  // sequence. In CP437 it is the glyph ¢.
  ScreenWrite("\x1b[31m\x1b]0;title\x9b");
}

TEST(TerminalPainting, NeverSendsARawControlByteFromTheScreen) {
  FillWithEveryByte();
  TerminalShadow shadow;
  std::string bytes = TerminalBegin(shadow, Xterm(), 80, 25);
  bytes += TerminalUpdate(shadow);
  bytes += Xterm().restore;
  std::string stray;
  std::string text = StripControlSequences(Xterm(), bytes, stray);
  EXPECT_EQ(stray, "");
  EXPECT_NE(text.find("ESC:←[31m←]0;title¢"), std::string::npos);
  // These three neighbours have different attributes (5B, 58, 59), so colour changes stand between
  // them in the raw bytes. They are found side by side only after the control strings have been
  // taken out.
  EXPECT_NE(text.find("☺☻♥"), std::string::npos);
}

// The shadow remembers what the terminal was last sent, and each TerminalUpdate returns the bytes
// for the difference from the screen and brings the shadow up to date. TerminalBegin has to come
// first, and the same shadow must be used throughout.
TEST(TerminalPainting, SendsOnlyWhatChanged) {
  ResetScreen();
  ScreenWrite("unchanged text on row one");
  TerminalShadow shadow;
  std::string first = TerminalBegin(shadow, Xterm(), 80, 25);
  first += TerminalUpdate(shadow);
  // 80 by 25 cells are 2000 glyphs of at least one byte each, and the control strings come on top.
  EXPECT_GT(first.size(), 2000u);  // every cell once
  EXPECT_EQ(TerminalUpdate(shadow), "") << "nothing changed, nothing sent";

  ScreenGotoXY(40, 12);
  ScreenWriteChar('Q');
  std::string one_cell = TerminalUpdate(shadow);
  EXPECT_NE(one_cell.find('Q'), std::string::npos);
  EXPECT_EQ(one_cell.find("unchanged"), std::string::npos);
  // Forty bytes leave room for a cursor move, the letter and a few short controls, but not for
  // repainting a row of 80 cells.
  EXPECT_LT(one_cell.size(), 40u) << one_cell;

  // Only the cursor moved: one move, no cells.
  ScreenGotoXY(1, 1);
  // The move to 1,1 is sent in its short form, as both parameters default to 1.
  EXPECT_EQ(TerminalUpdate(shadow), "\x1b[H");

  // A colour change of one cell: only the parts of the rendition that differ.
  SetScreenTextAttr(0x0F);
  ScreenGotoXY(3, 3);
  ScreenWriteChar('B');
  std::string bright = TerminalUpdate(shadow);
  // From 07 to 0F only the foreground changes, from 7 to 15, which is 97 in this terminal's colour
  // sequence. The letter must follow directly, so no background is sent in between. The next check
  // rules out a full reset of the rendition, which would begin with a 0.
  EXPECT_NE(bright.find("\x1b[97mB"), std::string::npos) << bright;
  EXPECT_EQ(bright.find("\x1b[0"), std::string::npos) << bright;
}

TEST(TerminalPainting, ClipsToASmallTerminal) {
  ResetScreen();
  ScreenGotoXY(50, 20);
  ScreenWrite("hidden");
  ScreenGotoXY(1, 2);
  ScreenWrite("seen");
  TerminalShadow shadow;
  std::string bytes = TerminalBegin(shadow, Xterm(), 40, 10);
  bytes += TerminalUpdate(shadow);
  EXPECT_EQ(bytes.find("hidden"), std::string::npos);
  EXPECT_NE(bytes.find("seen"), std::string::npos);
  EXPECT_EQ(bytes.find("\x1b[20;"), std::string::npos);
  EXPECT_LT(bytes.size(), 40u * 10u * 3u);
}

#ifdef MOSSGATE_HAVE_VTERM
// Differential check: what a real terminal emulator shows after our bytes
// must be the emulated screen, cell by cell, colours and cursor included.
class VtermScreen {
 public:
  explicit VtermScreen(int columns = kScreenColumns, int rows = kScreenRows)
      : terminal_(columns, rows), columns_(columns), rows_(rows) {}
  void Feed(const std::string& bytes) { terminal_.Feed(bytes); }

  // Cell by cell as the entry can show it: colours where it has them
  // (high intensity a bright colour with 16, bold with 8 or none), reverse
  // video for a background without colours, blink where it has blink. The
  // terminal shows the emulated screen from column left + 1 and row top + 1.
  void ExpectMatchesEmulatedScreen(const TerminalCapabilities& caps, int left = 0, int top = 0) {
    static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int mismatches = 0;
    for (int row = 1; row <= rows_ && mismatches < 5; ++row) {
      for (int column = 1; column <= columns_ && mismatches < 5; ++column) {
        ScreenCell want = ScreenCellAt(left + column, top + row);
        const VTermScreenCell got = terminal_.Cell(column, row);
        char32_t got_char = got.chars[0] == 0 ? U' ' : got.chars[0];
        const bool bright = (want.attr & 8) != 0;
        const int background = (want.attr >> 4) & 7;
        bool ok = got_char == Cp437Glyph(want.ch) &&
                  got.attrs.blink == ((want.attr & 0x80) != 0 && !caps.blink.empty()) &&
                  got.attrs.bold == (bright && caps.colours < 16);
        if (caps.colours > 0) {
          const int fg = kAnsi[want.attr & 7] + (bright && caps.colours >= 16 ? 8 : 0);
          ok = ok && VTERM_COLOR_IS_INDEXED(&got.fg) && VTERM_COLOR_IS_INDEXED(&got.bg) &&
               got.fg.indexed.idx == fg && got.bg.indexed.idx == kAnsi[background] &&
               !got.attrs.reverse;
        } else {
          ok = ok && got.attrs.reverse == (background != 0);
        }
        if (!ok) {
          ++mismatches;
          ADD_FAILURE() << "cell " << column << "," << row << " byte " << int(want.ch) << " attr "
                        << int(want.attr) << ": terminal shows U+" << std::hex << uint32_t(got_char)
                        << " fg " << int(got.fg.indexed.idx) << " bg " << int(got.bg.indexed.idx)
                        << " bold " << int(got.attrs.bold) << " blink " << int(got.attrs.blink)
                        << " reverse " << int(got.attrs.reverse);
        }
      }
    }
    const VTermPos cursor = terminal_.Cursor();
    EXPECT_EQ(cursor.col + left, ScreenWhereX());
    EXPECT_EQ(cursor.row + top, ScreenWhereY());
  }
  std::string Text(int row) const { return terminal_.Text(row); }

 private:
  TerminalEmulator terminal_;
  int columns_, rows_;
};

// The whole screen, then changes painted incrementally: scrolling, clearing
// part of a row, the last cell of the screen, blink switched on and off.
void PaintStepByStep(const TerminalCapabilities& caps) {
  // Shadow and terminal live through all the steps, so an update that is wrong or incomplete stays
  // visible in later comparisons instead of being painted over by a fresh start.
  FillWithEveryByte();
  TerminalShadow shadow;
  VtermScreen terminal;
  terminal.Feed(TerminalBegin(shadow, caps, 80, 25));
  terminal.Feed(TerminalUpdate(shadow));
  terminal.ExpectMatchesEmulatedScreen(caps);

  const std::function<void()> steps[] = {
      [] {
        ScreenGotoXY(1, 25);
        // The cursor is on the last row, so each LF scrolls by one. The text attribute is still 8C
        // from the fill, so the rows that come in blink although they are blank.
        ScreenWrite("\n\nscrolled twice");
      },
      [] {
        ScreenGotoXY(30, 5);
        // Blink, background 1 and bright foreground 6, put on 51 blank cells: the painter has to
        // compare attributes as well as characters.
        SetScreenTextAttr(0x9E);
        ScreenClearEol();
      },
      [] {
        ScreenGotoXY(79, 24);
        SetScreenTextAttr(0x70);
        ScreenWrite("ab");
        ScreenGotoXY(80, 25);
        // Writing to the last cell wraps and scrolls, so the glyph ends up on row 24 and a new
        // bottom row appears with attribute 70. Byte 7F must arrive as ⌂ and not as DEL.
        ScreenWriteChar('\x7F');
      },
      [] {
        SetScreenTextAttr(0x07);
        ScreenGotoXY(31, 5);
        ScreenWrite("no blink");
      },
      [] {
        SetScreenTextAttr(0x1E);
        ScreenClear();
        ScreenWrite("cleared");
      },
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    steps[i]();
    terminal.Feed(TerminalUpdate(shadow));
    terminal.ExpectMatchesEmulatedScreen(caps);
  }
}

TEST(TerminalPainting, ATerminalShowsTheEmulatedScreen) {
  for (const char* type : {"xterm-256color", "linux", "vt100"}) {
    SCOPED_TRACE(type);
    TerminalCapabilities caps;
    ASSERT_TRUE(LoadTerminalCapabilities(type, caps));
    PaintStepByStep(caps);
  }
}

// A terminal smaller than 80 x 25 shows the window that holds the cursor:
// the last rows with the cursor at the bottom, the columns panned as far as
// the cursor; it follows the cursor back.
TEST(TerminalPainting, ASmallerTerminalShowsTheWindowThatHoldsTheCursor) {
  const struct {
    int width, height;
    int column, row;  // the cursor
    int left, top;    // the window shown
  } cases[] = {
      {80, 24, 1, 25, 0, 1}, {80, 24, 7, 1, 0, 0},     {60, 15, 70, 20, 10, 5},
      {60, 15, 1, 3, 0, 0},  {60, 15, 80, 25, 20, 10}, {1, 1, 33, 9, 32, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " cursor " +
                 std::to_string(c.column) + "," + std::to_string(c.row));
    FillWithEveryByte();
    ScreenGotoXY(1, 25);
    ScreenWrite("ROW-25");
    ScreenGotoXY(75, 12);
    ScreenWrite("RIGHT");
    ScreenGotoXY(c.column, c.row);
    TerminalShadow shadow;
    VtermScreen terminal(c.width, c.height);
    terminal.Feed(TerminalBegin(shadow, Xterm(), c.width, c.height));
    terminal.Feed(TerminalUpdate(shadow));
    terminal.ExpectMatchesEmulatedScreen(Xterm(), c.left, c.top);
    ScreenGotoXY(1, 1);
    terminal.Feed(TerminalUpdate(shadow));
    terminal.ExpectMatchesEmulatedScreen(Xterm());
  }
}

// The viewer's note line: below a window one row shorter while the terminal
// is smaller, gone once it is not.
TEST(TerminalPainting, TheNoteLineSaysTheTerminalIsSmaller) {
  FillWithEveryByte();
  ScreenGotoXY(1, 25);
  TerminalShadow shadow;
  shadow.note_line = true;
  VtermScreen small(80, 24);
  small.Feed(TerminalBegin(shadow, Xterm(), 80, 24));
  small.Feed(TerminalUpdate(shadow));
  EXPECT_EQ(small.Text(24), "80x24 is smaller than 80x25: rows 3-25 of 25, columns 1-80");
  EXPECT_EQ(shadow.height, 23);

  VtermScreen whole;
  whole.Feed(TerminalResize(shadow, 80, 25));
  whole.Feed(TerminalUpdate(shadow));
  whole.ExpectMatchesEmulatedScreen(Xterm());

  // A terminal without an alternate screen keeps the painted screen at the
  // end, but not the note.
  TerminalCapabilities vt100;
  ASSERT_TRUE(LoadTerminalCapabilities("vt100", vt100));
  TerminalShadow kept;
  kept.note_line = true;
  VtermScreen ended(80, 24);
  ended.Feed(TerminalBegin(kept, vt100, 80, 24));
  ended.Feed(TerminalUpdate(kept));
  ASSERT_NE(ended.Text(24), "");
  ended.Feed(TerminalEnd(kept, true));
  EXPECT_EQ(ended.Text(24), "");
  EXPECT_NE(ended.Text(2), "") << "the painted screen stays";
}

// Scrolled, the window shows the rows kept above the screen and the
// screen's, from the first to the last at most.
TEST(TerminalPainting, TheWindowScrollsThroughTheRowsKeptAboveTheScreen) {
  ResetScreen();
  StartScreenPicture();
  for (int n = 1; n <= 40; ++n) ScreenWriteLine("line " + std::to_string(n));
  TerminalShadow shadow;
  VtermScreen terminal;
  terminal.Feed(TerminalBegin(shadow, Xterm(), 80, 25));
  terminal.Feed(TerminalUpdate(shadow));
  const struct {
    int rows;
    const char* first_row;
  } steps[] = {{-1, "line 16"}, {-100, "line 1"},     {1, "line 2"},  {INT_MIN, "line 1"},
               {10, "line 11"}, {INT_MAX, "line 17"}, {-24, "line 1"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.rows);
    TerminalScroll(shadow, step.rows);
    terminal.Feed(TerminalUpdate(shadow));
    EXPECT_EQ(terminal.Text(1), step.first_row);
  }
  TakeScreenPicture();
}

#endif

TEST(TerminalPresenter, TakesTheTerminalAndGivesItBackAtTheEnd) {
  SteppedClock clock;
  ResetScreen();
  OutputPipe out;
  // Called for its effect on TERM, which must be set before the presenter starts.
  Xterm();
  StartScreenPresenter(ScreenPresentation::kTerminal, out.write_fd());
  std::string begin = out.Drain();
  EXPECT_EQ(begin.rfind(kAltScreenOn, 0), 0u) << "starts on the alternate screen";

  // Nothing changed: a refresh sends nothing.
  StepClockThenRefresh();
  EXPECT_EQ(out.Drain(), "");
  ScreenWrite("Hello");
  StepClockThenRefresh();
  EXPECT_NE(out.Drain().find("Hello"), std::string::npos);

  ScreenWriteLine(" world");
  ScreenWrite("\x1b[2J");
  FinishScreenPresenter();
  std::string end = out.Drain();
  // The finish sends three things in order: the changes not yet painted, the restore string, and
  // then the rows as plain text. Trailing blanks and the empty rows below the text are left out of
  // the last part.
  std::size_t restore = end.find(Xterm().restore);
  ASSERT_NE(restore, std::string::npos);
  EXPECT_LT(end.find("world"), restore) << "painted before giving the terminal back";
  // The main screen is left showing the emulated screen's text.
  EXPECT_EQ(end.substr(restore + Xterm().restore.size()), "Hello world\r\n←[2J\r\n");
  FinishScreenPresenter();
  EXPECT_EQ(out.Drain(), "") << "finishing twice gives back once";
}

// The stop signal halts a whole process, so the presenter runs in a child and the test watches it
// from outside. The child inherits the pipe and the stepped clock, but steps its own copy of the
// time.
TEST(TerminalPresenter, SuspendGivesTheTerminalBackAndContinueTakesItAgain) {
  SteppedClock clock;
  OutputPipe out;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ResetScreen();
    Xterm();
    StartScreenPresenter(ScreenPresentation::kTerminal, out.write_fd());
    ScreenWrite("before");
    // The call returns only once the parent has sent SIGCONT. The refresh after it takes the
    // terminal again and repaints.
    raise(SIGTSTP);
    StepClockThenRefresh();
    // Leaves without finishing the presenter and without running the test framework's exit code a
    // second time in the child.
    _exit(0);
  }
  int status = 0;
  // WUNTRACED makes the wait return when the child stops, not just when it ends. Waiting before
  // Drain matters, as a read that does not block would otherwise race with the child's output.
  waitpid(pid, &status, WUNTRACED);
  ASSERT_TRUE(WIFSTOPPED(status)) << status;
  std::string stopped = out.Drain();
  EXPECT_EQ(stopped.substr(stopped.size() - Xterm().restore.size()), Xterm().restore);
  kill(pid, SIGCONT);
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  std::string resumed = out.Drain();
  EXPECT_EQ(resumed.rfind(kAltScreenOn, 0), 0u) << "the terminal is taken again";
  EXPECT_NE(resumed.find("before"), std::string::npos) << "and repainted";
}

// Splits at LF and drops it. Text after the last LF is not returned but fails the check at the
// end, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_EQ(start, text.size()) << "the last line ends with LF";
  return lines;
}

std::size_t CodePoints(const std::string& utf8) {
  std::size_t count = 0;
  // Continuation bytes in UTF-8 have the form 10xxxxxx and are skipped, so ☺ with its three bytes
  // counts as 1.
  for (unsigned char b : utf8) count += (b & 0xC0) != 0x80;
  return count;
}

TEST(ScreenDump, HasTheAgreedFormat) {
  ResetScreen();
  SetScreenTextAttr(0x1E);
  ScreenWrite(std::string("Dump\x01\0\xDB\x1b", 8));
  ScreenGotoXY(80, 25);
  SetScreenTextAttr(0xCF);
  ScreenWriteChar('z');  // scrolls: the bottom row takes CF
  ScreenGotoXY(5, 3);
  SetScreenTextAttr(0x4A);
  std::vector<std::string> lines = Lines(ScreenDumpText(0));
  // 25 rows of text, the separator, 25 rows of attributes and the cursor line make 52. Screen row
  // r is therefore at index r - 1 and its attributes at r + 25.
  ASSERT_EQ(lines.size(), 52u);
  for (int row = 0; row < 25; ++row) EXPECT_EQ(CodePoints(lines[row]), 80u) << row;
  EXPECT_EQ(lines[23], std::string(79, ' ') + "z");
  EXPECT_EQ(lines[24], std::string(80, ' '));
  EXPECT_EQ(lines[25], "--");
  for (int row = 26; row < 51; ++row) {
    // Two hex digits for each of the 80 cells.
    EXPECT_EQ(lines[row].size(), 160u);
    EXPECT_EQ(lines[row].find_first_not_of("0123456789ABCDEF"), std::string::npos);
  }
  std::string bottom_attrs;
  for (int i = 0; i < 80; ++i) bottom_attrs += "CF";
  EXPECT_EQ(lines[50], bottom_attrs);
  std::string row24_attrs;
  for (int i = 0; i < 79; ++i) row24_attrs += "07";
  // The letter was drawn at 80,25 and scrolled up to row 24 with its attribute CF, while the 79
  // cells before it keep the 07 of the reset.
  EXPECT_EQ(lines[49], row24_attrs + "CF");
  // The attribute here is the one the next write would use, 4A, which no cell on the screen has
  // yet. The last field is the argument of ScreenDumpText in hex.
  EXPECT_EQ(lines[51], "cursor 5 3 attr 4A mode 3 kbd 00");

  // Before the scroll: the row as written, 0 shown as a space.
  ResetScreen();
  SetScreenTextAttr(0x1E);
  ScreenWrite(std::string("Dump\x01\0\xDB\x1b", 8));
  lines = Lines(ScreenDumpText(0x62));
  EXPECT_EQ(lines[0], "Dump☺ █←" + std::string(72, ' '));
  std::string row1_attrs;
  for (int i = 0; i < 8; ++i) row1_attrs += "1E";
  for (int i = 8; i < 80; ++i) row1_attrs += "07";
  EXPECT_EQ(lines[26], row1_attrs);
  EXPECT_EQ(lines[51], "cursor 9 1 attr 1E mode 3 kbd 62");
}

TEST(ScreenDump, IsWrittenToTheFileAsked) {
  test_support::ScratchDir dir;
  ResetScreen();
  ScreenWrite("to file");
  EXPECT_TRUE(WriteScreenDump(dir.File("dump.txt"), 0x20));
  EXPECT_EQ(dir.Read("dump.txt"), ScreenDumpText(0x20));
  // A directory that does not exist is not created. The failure comes back as false.
  EXPECT_FALSE(WriteScreenDump(dir.path() + "/missing/dir/dump.txt", 0));
}

// A dump named in a sticky world-writable directory where another user
// planted a link at its name is not written through the link; the run's own
// link there is followed.
TEST(ScreenDump, FollowsLinksOnlyAsTheProtectedRuleAllows) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  constexpr uid_t kNobody = 65534;
  test_support::ScratchDir shared, elsewhere;
  // Sticky and writable by everyone, the usual mode of a shared temporary directory.
  ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
  ASSERT_EQ(symlink(elsewhere.File("led").c_str(), shared.File("planted").c_str()), 0);
  // lchown changes the owner of the link itself. chown would follow it to a target that does not
  // exist and fail.
  ASSERT_EQ(lchown(shared.File("planted").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(symlink(elsewhere.File("own").c_str(), shared.File("own").c_str()), 0);
  ResetScreen();
  EXPECT_FALSE(WriteScreenDump(shared.File("planted"), 0));
  EXPECT_TRUE(WriteScreenDump(shared.File("own"), 0));
  EXPECT_FALSE(elsewhere.Exists("led"));
  EXPECT_EQ(elsewhere.Read("own"), ScreenDumpText(0));
}

}  // namespace

namespace {

// Runs the whole program in a directory of its own for each setting. The dump must hold the usage
// text even with "off", where standard output stays without it.
TEST(ScreenPresenter, TheProgramLeavesADumpWhateverItShows) {
  const struct {
    const char* screen;
    bool text_on_stdout;
  } cases[] = {{"plain", true}, {"off", false}, {"auto", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    test_support::ScratchDir dir;
    test_support::RunOptions options;
    options.cwd = dir.path();
    options.env["MOSSGATE_SCREEN"] = c.screen;
    test_support::RunResult result = test_support::RunProgram(options);  // no base name: usage
    std::vector<std::string> lines = Lines(result.screen);
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines[25], "--");
    // The blank after the 1 matters: without it columns 10 to 19 would match too. The row is left
    // open.
    EXPECT_EQ(lines[51].rfind("cursor 1 ", 0), 0u) << lines[51];
    bool usage_on_screen = false;
    for (int row = 0; row < 25; ++row)
      usage_on_screen |= lines[row].find("USAGE") != std::string::npos;
    EXPECT_TRUE(usage_on_screen);
    EXPECT_EQ(result.out.find("USAGE") != std::string::npos, c.text_on_stdout);
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  }
}

}  // namespace
