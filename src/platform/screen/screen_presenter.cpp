// Shows the emulated text screen on the host: as a painted terminal screen,
// as plain text (every drawn glyph as it is drawn), or not at all; and at the
// end of the process gives the terminal back and writes the screen dump.
#include "platform/screen/screen_presenter.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/cp437.h"
#include "platform/host/host_clock.h"
#include "platform/host/shown_text.h"
#include "platform/host/stop_request.h"
#include "platform/host/terminal_mode.h"
#include "platform/pc/keyboard.h"
#include "platform/screen/screen.h"
#include "platform/screen/screen_dump.h"
#include "platform/screen/terminal_keys.h"
#include "platform/screen/terminal_presenter.h"

namespace {

enum class Shown { kNothing, kPlain, kTerminal };

// Repaints and flushes at most this often: the emulated PC polls the
// presenter at every platform call, far more often than anyone can see.
constexpr std::int64_t kRefreshIntervalMicros = 20'000;
constexpr std::size_t kPlainBufferSize = 8192;
// How long the rest of a key's escape sequence may take to follow its ESC.
constexpr int kEscapeWaitMs = 100;
constexpr std::size_t kKeyBufferSize = 64;

struct PresenterState {
  Shown shown = Shown::kNothing;
  int fd = -1;
  bool started = false;
  bool finished = false;
  std::string dump_path;
  KeyboardFlagsReader keyboard_flags = nullptr;
  std::int64_t last_output_micros = 0;
  std::uint32_t painted_changes = 0;
  TerminalCapabilities caps;
  TerminalShadow shadow;
  // Bytes of keys typed ahead of the one taken.
  std::string typed_ahead;
  // The keyboard's mode as found, while a key is waited for in raw mode.
  SavedTerminalMode key_mode;
  // Plain text not yet written, the main thread's alone: a stop (Ctrl-Z)
  // leaves it for when the run goes on.
  char plain[kPlainBufferSize];
  std::size_t plain_length = 0;
  bool terminal_handlers_installed = false;
  struct sigaction old_winch;
  struct sigaction old_suspend;
};

PresenterState& State() {
  static PresenterState state;
  return state;
}

// Set before the presenter starts: a smaller terminal is said in the
// screen's bottom line rather than on standard error.
bool g_note_line = false;

// What a signal handler needs, readable at any moment.
volatile sig_atomic_t g_signal_fd = -1;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_terminal_given_back = 0;

// Writes everything, waiting while a non-blocking descriptor is full. A
// reader that went away (EPIPE) must not kill the door with SIGPIPE before it
// has written its records back, so SIGPIPE is held and discarded here. A
// stop (Ctrl-Z) waits until the bytes are out, so that what gives the
// terminal back never lands inside a control string.
bool WriteAll(int fd, const char* data, std::size_t length) {
  sigset_t pipe_set, held, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  held = pipe_set;
  sigaddset(&held, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &held, &old_set);
  sigpending(&pending);
  bool pipe_was_pending = sigismember(&pending, SIGPIPE) == 1;
  bool ok = true;
  while (length > 0) {
    // Once the run is being stopped, output that cannot leave within a short
    // while (a terminal stopped with Ctrl-S, a pipe nobody reads) is given up.
    pollfd room{fd, POLLOUT, 0};
    if (StopSignal() != 0 && ::poll(&room, 1, FinalDrainMilliseconds(INT_MAX)) <= 0) {
      ok = false;
      break;
    }
    ssize_t n = ::write(fd, data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
    }
    ok = false;
    break;
  }
  if (!ok && errno == EPIPE && !pipe_was_pending) {
    timespec zero{};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return ok;
}

void StopShowing(PresenterState& st) {
  st.shown = Shown::kNothing;
  g_signal_fd = -1;
  SetScreenEchoSink(nullptr);
}

void Output(PresenterState& st, const std::string& bytes) {
  if (bytes.empty() || st.shown == Shown::kNothing) return;
  // Output that cannot be delivered (terminal hung up, reader gone) is
  // dropped from then on; the door carries on.
  if (!WriteAll(st.fd, bytes.data(), bytes.size())) StopShowing(st);
  st.last_output_micros = MonotonicMicros();
}

void FlushPlain(PresenterState& st) {
  std::size_t length = st.plain_length;
  if (length == 0) return;
  if (!WriteAll(st.fd, st.plain, length)) StopShowing(st);
  st.plain_length = 0;
  st.last_output_micros = MonotonicMicros();
}

// Plain presentation: glyphs as UTF-8, CR and LF as themselves.
void PlainEcho(std::uint8_t ch) {
  PresenterState& st = State();
  char bytes[3] = {static_cast<char>(ch)};
  std::size_t count = 1;
  if (ch != '\r' && ch != '\n') {
    const Utf8Glyph& glyph = Cp437Utf8(ch);
    std::memcpy(bytes, glyph.bytes, glyph.length);
    count = glyph.length;
  }
  if (st.plain_length + count > kPlainBufferSize) FlushPlain(st);
  if (st.shown != Shown::kPlain) return;
  std::memcpy(st.plain + st.plain_length, bytes, count);
  st.plain_length = st.plain_length + count;
}

void TerminalSize(int fd, int& width, int& height) {
  winsize ws{};
  width = kScreenColumns;
  height = kScreenRows;
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    width = ws.ws_col;
    height = ws.ws_row;
  }
}

// width and height: the terminal's size, as TerminalSize reads it.
void BeginTerminal(PresenterState& st, int width, int height) {
  std::string out = TerminalBegin(st.shadow, st.caps, width, height);
  out += TerminalUpdate(st.shadow);
  st.painted_changes = ScreenChangeCount();
  g_terminal_given_back = 0;
  Output(st, out);
}

void PaintTerminal(PresenterState& st) {
  std::string out;
  if (g_resized) {
    g_resized = 0;
    int width, height;
    TerminalSize(st.fd, width, height);
    out = TerminalResize(st.shadow, width, height);
  }
  out += TerminalUpdate(st.shadow);
  st.painted_changes = ScreenChangeCount();
  Output(st, out);
}

// Runs in a signal handler, installed only while the terminal is painted:
// only write(2) of the restore string, which stays in place meanwhile.
void GiveBackFromSignal() {
  const int fd = g_signal_fd;
  if (fd < 0 || g_terminal_given_back) return;
  const std::string& restore = State().caps.restore;
  if (::write(fd, restore.data(), restore.size()) > 0) g_terminal_given_back = 1;
}

void OnResize(int) {
  g_resized = 1;
}

// Ctrl-Z: the shell gets its screen and the keyboard's modes back while the
// program is stopped; once it continues, the presenter takes the terminal
// again (TakeTerminalAgain).
void OnSuspend(int) {
  int saved_errno = errno;
  GiveBackFromSignal();
  const SavedTerminalMode& keys = State().key_mode;
  if (keys.saved()) tcsetattr(keys.fd(), TCSANOW, &keys.mode());
  raise(SIGSTOP);
  errno = saved_errno;
}

// After a stop the program went on: the keyboard raw again while a key is
// waited for, the alternate screen, and the whole screen painted anew.
void TakeTerminalAgain(PresenterState& st) {
  if (st.key_mode.saved()) {
    termios raw = st.key_mode.mode();
    MakeRawMode(raw, RawFlavour::kKeyboard);
    tcsetattr(st.key_mode.fd(), TCSANOW, &raw);
  }
  int width, height;
  TerminalSize(st.fd, width, height);
  BeginTerminal(st, width, height);
}

// Terminating signals are the runner's: they end the run through the exit
// chain, which gives the terminal back here at the end.
void InstallSignalHandlers(PresenterState& st) {
  struct sigaction winch {};
  winch.sa_handler = OnResize;
  winch.sa_flags = SA_RESTART;
  sigemptyset(&winch.sa_mask);
  sigaction(SIGWINCH, &winch, &st.old_winch);
  sigaction(SIGTSTP, nullptr, &st.old_suspend);
  if (!(st.old_suspend.sa_flags & SA_SIGINFO) && st.old_suspend.sa_handler == SIG_DFL) {
    struct sigaction suspend {};
    suspend.sa_handler = OnSuspend;
    suspend.sa_flags = SA_RESTART;
    sigemptyset(&suspend.sa_mask);
    sigaction(SIGTSTP, &suspend, nullptr);
  }
  st.terminal_handlers_installed = true;
}

void RemoveSignalHandlers(PresenterState& st) {
  if (st.terminal_handlers_installed) {
    sigaction(SIGWINCH, &st.old_winch, nullptr);
    sigaction(SIGTSTP, &st.old_suspend, nullptr);
    st.terminal_handlers_installed = false;
  }
}

// Ends the presentation: the last output, the terminal given back.
void EndShowing(PresenterState& st) {
  if (st.shown == Shown::kPlain) {
    FlushPlain(st);
  } else if (st.shown == Shown::kTerminal) {
    const bool shown = !g_terminal_given_back;
    std::string out;
    if (shown) out = TerminalUpdate(st.shadow);
    out += TerminalEnd(st.shadow, shown);
    Output(st, out);
  }
  RemoveSignalHandlers(st);
  StopShowing(st);
  st.plain_length = 0;
}

void FinishAtExit() {
  FinishScreenPresenter();
}

// Whether fd is the same device as tty_fd, the controlling terminal opened
// as /dev/tty (whose own inode is not the terminal's): a terminal that is
// this session's controlling terminal is it; else the terminals' device
// numbers, or the files, are compared.
bool SameDevice(int tty_fd, int fd) {
  if (::isatty(fd) && ::tcgetsid(fd) == ::getsid(0)) return true;
  struct stat st_tty, st;
  if (::fstat(tty_fd, &st_tty) != 0 || ::fstat(fd, &st) != 0) return false;
  unsigned int tty_device = 0, device = 0;
  if (::ioctl(tty_fd, TIOCGDEV, &tty_device) == 0 && ::ioctl(fd, TIOCGDEV, &device) == 0)
    return tty_device == device;
  if (S_ISCHR(st_tty.st_mode) && S_ISCHR(st.st_mode)) return st_tty.st_rdev == st.st_rdev;
  return st_tty.st_dev == st.st_dev && st_tty.st_ino == st.st_ino;
}

// The terminal presentation where TERM's entry can paint a screen; plain
// text where it cannot, with a line for the sysop where TERM names a type
// the host has no entry for.
Shown TerminalOrPlain(PresenterState& st) {
  const char* type = std::getenv("TERM");
  bool no_entry = false;
  if (LoadTerminalCapabilities(type, st.caps, &no_entry)) return Shown::kTerminal;
  if (no_entry) {
    std::fprintf(stderr,
                 "mossgate: TERM \"%s\" has no terminfo entry; the local screen is shown as plain "
                 "text\n",
                 ShownValue(type).c_str());
  }
  return Shown::kPlain;
}

// Waits until fd has input (or hung up), with the signals of `waiting`
// taken only inside the wait; takes the terminal again after a stop and
// repaints after a resize. The wait is the caller's, which also serves
// everything else that happens meanwhile.
void WaitForInput(PresenterState& st, int fd, KeyWait wait, const sigset_t& waiting) {
  for (;;) {
    if (st.shown == Shown::kTerminal && g_terminal_given_back) {
      TakeTerminalAgain(st);
    } else if (st.shown == Shown::kTerminal && g_resized) {
      PaintTerminal(st);
    }
    if (wait(fd, &waiting)) return;
  }
}

// Adds what fd has to the typed-ahead bytes; waits up to wait_ms for it.
bool ReadMore(PresenterState& st, int fd, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, wait_ms);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  char bytes[kKeyBufferSize];
  ssize_t got;
  do {
    got = ::read(fd, bytes, sizeof bytes);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return false;
  st.typed_ahead.append(bytes, static_cast<std::size_t>(got));
  return true;
}

// Takes one key from fd, reading more while a key's bytes may still follow;
// 0 when the terminal hung up.
int WaitForKey(PresenterState& st, int fd, KeyWait wait, const sigset_t& waiting) {
  for (;;) {
    std::size_t used = 0;
    const int decoded = DecodeTerminalKey(st.typed_ahead, true, used);
    if (decoded >= 0) {
      st.typed_ahead.erase(0, used);
      return decoded;
    }
    if (st.typed_ahead.empty()) {
      WaitForInput(st, fd, wait, waiting);
      if (!ReadMore(st, fd, 0)) return 0;
    } else if (!ReadMore(st, fd, kEscapeWaitMs)) {
      // Nothing more came: what there is stands as a key of its own.
      const int key = DecodeTerminalKey(st.typed_ahead, false, used);
      st.typed_ahead.erase(0, used);
      return key;
    }
  }
}

// Waits for one keystroke on the terminal the screen is shown on, with
// everything painted, and answers it as the BIOS does: scan code in the high
// byte, character in the low. An escape sequence that arrives together is
// one key (an arrow, a function key); a lone Escape is a key once a short
// wait brings nothing more. A resize while it waits is repainted. 0 at once
// when the screen is not shown on a terminal (there is no keyboard), or
// when the terminal hangs up.
int ReadScreenKey(KeyWait wait) {
  PresenterState& st = State();
  if (st.shown != Shown::kTerminal) return 0;
  const int fd = st.fd;
  // A resize or a stop is taken only inside the wait, so that the terminal's
  // modes and the painting are whole whenever the terminal is given back.
  sigset_t held, before;
  sigemptyset(&held);
  sigaddset(&held, SIGWINCH);
  sigaddset(&held, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &held, &before);
  sigset_t waiting = before;
  sigdelset(&waiting, SIGWINCH);
  sigdelset(&waiting, SIGTSTP);
  // A stop taken inside the wait leaves by an exception: the modes and the
  // signal mask come back then too.
  struct Restore {
    PresenterState& st;
    const sigset_t& mask;
    ~Restore() {
      st.key_mode.Restore();
      pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }
  } restore{st, before};
  // Keys typed once the screen shows are taken raw, never echoed.
  if (!st.key_mode.MakeRaw(fd, RawFlavour::kKeyboard)) return 0;
  PaintTerminal(st);
  return WaitForKey(st, fd, wait, waiting);
}

}  // namespace

int LocalScreenDescriptor(bool caller_on_stdio) {
  if (!caller_on_stdio) return STDOUT_FILENO;
  static int tty_fd = -1;
  if (tty_fd < 0) tty_fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty_fd < 0) return -1;
  // A BBS that runs the door on a pty makes the caller's line its
  // controlling terminal: the local screen must not go to the caller.
  if (SameDevice(tty_fd, STDIN_FILENO) || SameDevice(tty_fd, STDOUT_FILENO)) {
    ::close(tty_fd);
    tty_fd = -1;
  }
  return tty_fd;
}

void StartScreenPresenter(ScreenPresentation presentation, int output_fd,
                          KeyboardFlagsReader keyboard_flags) {
  PresenterState& st = State();
  EndShowing(st);
  ScreenChangeCount();  // the screen exists before the exit handler below
  static bool exit_handler_registered = false;
  if (!exit_handler_registered) {
    std::atexit(FinishAtExit);
    exit_handler_registered = true;
  }
  st.started = true;
  st.finished = false;
  st.dump_path = Settings().screen_dump.value_or("");
  st.keyboard_flags = keyboard_flags;
  st.fd = output_fd;
  st.typed_ahead.clear();
  InstallKeystrokeSource(ReadScreenKey);
  if (output_fd < 0 || presentation == ScreenPresentation::kOff) return;
  if (presentation == ScreenPresentation::kAuto) {
    presentation = ::isatty(output_fd) ? ScreenPresentation::kTerminal : ScreenPresentation::kPlain;
  }
  st.shown = presentation == ScreenPresentation::kTerminal ? TerminalOrPlain(st) : Shown::kPlain;
  if (st.shown == Shown::kPlain) {
    SetScreenEchoSink(PlainEcho);
    return;
  }
  st.shadow = TerminalShadow{};
  st.shadow.note_line = g_note_line;
  g_signal_fd = output_fd;
  g_resized = 0;
  InstallSignalHandlers(st);
  int width, height;
  TerminalSize(output_fd, width, height);
  if (!g_note_line && (width < kScreenColumns || height < kScreenRows)) {
    std::fprintf(stderr,
                 "mossgate: the terminal is %dx%d, smaller than the 80x25 screen: it shows the "
                 "part of the screen that holds the cursor\n",
                 width, height);
  }
  BeginTerminal(st, width, height);
}

void NoteSmallerTerminalOnScreen() {
  g_note_line = true;
}

bool ScreenShownOnTerminal() {
  return State().shown == Shown::kTerminal;
}

int ScreenWindowRows() {
  const PresenterState& st = State();
  return st.shown == Shown::kTerminal ? st.shadow.height : kScreenRows;
}

void ScrollScreenWindow(int rows) {
  PresenterState& st = State();
  if (st.shown == Shown::kTerminal) TerminalScroll(st.shadow, rows);
}

void RefreshScreenPresenter() {
  PresenterState& st = State();
  // The clock is read only where something waits to be shown.
  const auto since_output = [&st] { return MonotonicMicros() - st.last_output_micros; };
  if (st.shown == Shown::kPlain) {
    if (st.plain_length == 0 || since_output() < kRefreshIntervalMicros) return;
    FlushPlain(st);
  } else if (st.shown == Shown::kTerminal) {
    if (g_terminal_given_back) {
      TakeTerminalAgain(st);
      return;
    }
    if (ScreenChangeCount() == st.painted_changes && !g_resized) return;
    if (since_output() < kRefreshIntervalMicros) return;
    PaintTerminal(st);
  }
}

std::int64_t ScreenPaintDue() {
  PresenterState& st = State();
  if (st.shown == Shown::kTerminal && g_terminal_given_back) return 0;  // taken again at once
  const bool waiting = st.shown == Shown::kPlain ? st.plain_length != 0
                       : st.shown == Shown::kTerminal
                           ? ScreenChangeCount() != st.painted_changes || g_resized
                           : false;
  return waiting ? st.last_output_micros + kRefreshIntervalMicros : INT64_MAX;
}

void FinishScreenPresenter() {
  PresenterState& st = State();
  if (st.finished) return;
  EndShowing(st);
  std::string dump_path = st.started ? st.dump_path : Settings().screen_dump.value_or("");
  const std::uint8_t flags = st.keyboard_flags != nullptr ? st.keyboard_flags() : 0;
  if (!dump_path.empty()) WriteScreenDump(dump_path, flags);
  st.finished = true;
}
