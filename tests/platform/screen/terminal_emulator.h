// A terminal emulator (libvterm) of a given size, alternate screen
// included: what a terminal shows after the bytes the program sent it.
#pragma once

#ifdef MOSSGATE_HAVE_VTERM
#include <vterm.h>

#include <cstdint>
#include <string>

class TerminalEmulator {
 public:
  TerminalEmulator(int columns, int rows) : vt_(vterm_new(rows, columns)), columns_(columns) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }
  ~TerminalEmulator() { vterm_free(vt_); }
  TerminalEmulator(const TerminalEmulator&) = delete;
  TerminalEmulator& operator=(const TerminalEmulator&) = delete;

  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

  // The cell at column, row (from 1).
  VTermScreenCell Cell(int column, int row) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }
  // A row's text, anything but ASCII as '?', trailing spaces left out.
  std::string Text(int row) const {
    std::string text;
    for (int column = 1; column <= columns_; ++column) {
      const std::uint32_t c = Cell(column, row).chars[0];
      text += c == 0 ? ' ' : c < 0x80 ? static_cast<char>(c) : '?';
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // The cursor, column and row from 1.
  VTermPos Cursor() const {
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
    return {cursor.row + 1, cursor.col + 1};
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_ = nullptr;
  int columns_;
};

#endif
