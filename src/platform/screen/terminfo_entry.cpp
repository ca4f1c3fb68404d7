// Reads a terminal type's terminfo entry (the database every curses program
// uses) into the strings the terminal painter sends. Kept in a file of its
// own: the terminfo header defines a macro for every capability name.
#include <cstring>
#include <string>

#include "platform/screen/terminal_presenter.h"
// Last: the capability macros must not reach the headers above.
#include <curses.h>
#include <term.h>

namespace {

// A string capability, or nullptr when the entry lacks it.
const char* StringCapability(const char* name) {
  char* value = tigetstr(name);
  return value == nullptr || value == reinterpret_cast<char*>(-1) ? nullptr : value;
}

// The string without its padding ($<5>, $<2*/>): the delays are for
// terminals of old that needed time, and nothing here waits on them.
std::string WithoutPadding(const char* value) {
  std::string out;
  if (value == nullptr) return out;
  for (const char* p = value; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* end = std::strchr(p, '>');
      if (end != nullptr) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

std::string Text(const char* name) {
  return WithoutPadding(StringCapability(name));
}

std::string WithParameter(const char* name, int a) {
  const char* value = StringCapability(name);
  return value == nullptr ? std::string() : WithoutPadding(tiparm(value, a));
}

// Where the entry has only a one-column move, n of them.
std::string Repeated(const std::string& one, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += one;
  return out;
}

}  // namespace

bool LoadTerminalCapabilities(const char* type, TerminalCapabilities& caps, bool* no_entry) {
  caps = TerminalCapabilities{};
  if (no_entry != nullptr) *no_entry = false;
  if (type == nullptr || *type == '\0') return false;
  int error = 0;
  if (setupterm(type, -1, &error) != OK) {
    // 0: no entry of that name; -1: no terminfo database at all.
    if (no_entry != nullptr) *no_entry = error <= 0;
    return false;
  }
  const char* cup = StringCapability("cup");
  const bool usable = cup != nullptr && tigetflag("hc") <= 0 && tigetflag("gn") <= 0;
  if (usable) {
    for (int row = 0; row < kScreenRows; ++row) {
      for (int column = 0; column < kScreenColumns; ++column) {
        caps.move_to[row * kScreenColumns + column] = WithoutPadding(tiparm(cup, row, column));
      }
    }
    const std::string home = Text("home");
    if (!home.empty() && home.size() < caps.move_to[0].size()) caps.move_to[0] = home;
    caps.alternate_screen_on = Text("smcup");
    caps.alternate_screen_off = Text("rmcup");
    caps.clear = Text("clear");
    caps.cursor_hidden = Text("civis");
    caps.cursor_shown = Text("cnorm");
    if (caps.cursor_hidden.empty() || caps.cursor_shown.empty()) {
      caps.cursor_hidden.clear();
      caps.cursor_shown.clear();
    }
    caps.wraps_at_margin = tigetflag("am") > 0;
    caps.margin_glitch = tigetflag("xenl") > 0;
    if (caps.wraps_at_margin) {
      caps.wrap_off = Text("rmam");
      caps.wrap_on = Text("smam");
      if (caps.wrap_off.empty() || caps.wrap_on.empty()) {
        caps.wrap_off.clear();
        caps.wrap_on.clear();
      }
    }
    caps.normal_rendition = Text("sgr0");
    if (!caps.normal_rendition.empty()) {
      // Without a way back to normal no mode may be switched on.
      caps.bold = Text("bold");
      caps.blink = Text("blink");
      caps.reverse = Text("rev");
    }
    const int colours = tigetnum("colors");
    if (colours >= 8 && StringCapability("setaf") && StringCapability("setab")) {
      caps.colours = colours >= 16 ? 16 : 8;
      for (int c = 0; c < caps.colours; ++c) caps.foreground[c] = WithParameter("setaf", c);
      for (int c = 0; c < 8; ++c) caps.background[c] = WithParameter("setab", c);
    }
    const std::string right_one = Text("cuf1");
    const std::string left_one = Text("cub1");
    for (int n = 1; n < kScreenColumns; ++n) {
      caps.right[n] = StringCapability("cuf") ? WithParameter("cuf", n) : Repeated(right_one, n);
      caps.left[n] = StringCapability("cub") ? WithParameter("cub", n) : Repeated(left_one, n);
      if (n == 1 && !right_one.empty()) caps.right[1] = right_one;
      if (n == 1 && !left_one.empty()) caps.left[1] = left_one;
    }
    // A signal handler may write this; it is fixed from here on. CAN first
    // abandons a control sequence a signal cut off mid-way.
    caps.restore = "\x18" + caps.normal_rendition + caps.cursor_shown + caps.wrap_on +
                   caps.alternate_screen_off;
  }
  del_curterm(cur_term);
  return usable;
}
