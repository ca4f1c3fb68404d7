// The console's golden scripts: every tests/console/scripts/*.script file,
// case by case, through the console onto the emulated screen. A case names
// what it shows, then gives its lines:
//   before HH      the attribute before the input (07 when not given)
//   in TEXT        one ConsoleWrite call each; \e ESC, \r \n \b \t \f \a,
//                  \xHH any byte, \\ a backslash, \s a space at the end
//   |ROW           the screen's rows from the top, with the escapes of "in"
//                  (trailing spaces dropped); rows not given are blank
//   row N |ROW     row N (from 1), as a | line gives it
//   cursor C R     the cursor afterwards
//   attr HH        the current attribute afterwards
//   cell C R HH    the attribute of the cell at column C, row R
// Blank lines and lines starting with # are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/ansi_console.h"
#include "console_fixture.h"
#include "platform/screen/screen.h"

namespace {

namespace fs = std::filesystem;

struct CellAttribute {
  int column, row, attr;
};

struct ScriptCase {
  std::string where;  // file:line of its "case" line
  std::string name;
  int before = 0x07;
  std::vector<std::string> pieces;
  std::vector<std::string> rows;
  int column = 0, row = 0;  // 0: not given
  int attr = -1;            // -1: not given
  std::vector<CellAttribute> cells;
};

// The bytes an "in" line stands for; false with a message for a bad escape.
bool Unescape(const std::string& text, std::string& bytes, std::string& error) {
  static const std::string kNames = "erbntfas\\";
  static const std::string kBytes = "\x1b\r\b\n\t\f\a \\";
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes.push_back(text[i]);
    } else if (i + 1 < text.size() && kNames.find(text[i + 1]) != std::string::npos) {
      bytes.push_back(kBytes[kNames.find(text[++i])]);
    } else if (i + 3 < text.size() && text[i + 1] == 'x' &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      bytes.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      error = "a backslash without a known escape: " + text.substr(i, 4);
      return false;
    }
  }
  return true;
}

// The cases of one script; a line it cannot read fails the test there.
std::vector<ScriptCase> ReadScript(const fs::path& path) {
  std::vector<ScriptCase> cases;
  std::ifstream in(path);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = path.filename().string() + ":" + std::to_string(number);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '|') {
      if (cases.empty()) {
        ADD_FAILURE() << where << ": a row before any case";
        continue;
      }
      std::string row, error;
      if (!Unescape(line.substr(1), row, error)) ADD_FAILURE() << where << ": " << error;
      row.erase(row.find_last_not_of(' ') + 1);
      cases.back().rows.push_back(row);
      continue;
    }
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    std::string rest;
    std::getline(fields >> std::ws, rest);
    if (key == "case") {
      cases.push_back({});
      cases.back().where = where;
      cases.back().name = rest;
      continue;
    }
    if (cases.empty()) {
      ADD_FAILURE() << where << ": \"" << key << "\" before any case";
      continue;
    }
    ScriptCase& c = cases.back();
    std::istringstream values(rest);
    bool read = true;
    if (key == "in") {
      std::string bytes, error;
      read = Unescape(rest, bytes, error);
      if (!read) ADD_FAILURE() << where << ": " << error;
      c.pieces.push_back(bytes);
      continue;
    } else if (key == "before") {
      read = static_cast<bool>(values >> std::hex >> c.before);
    } else if (key == "attr") {
      read = static_cast<bool>(values >> std::hex >> c.attr);
    } else if (key == "row") {
      std::size_t row = 0;
      std::string given, text, error;
      read = static_cast<bool>(values >> row) && row >= 1 && row <= kScreenRows;
      std::getline(values >> std::ws, given);
      read = read && !given.empty() && given[0] == '|';
      if (read && !Unescape(given.substr(1), text, error)) ADD_FAILURE() << where << ": " << error;
      text.erase(text.find_last_not_of(' ') + 1);
      if (read && c.rows.size() < row) c.rows.resize(row);
      if (read) c.rows[row - 1] = text;
    } else if (key == "cursor") {
      read = static_cast<bool>(values >> c.column >> c.row);
    } else if (key == "cell") {
      CellAttribute cell{};
      read = static_cast<bool>(values >> cell.column >> cell.row >> std::hex >> cell.attr);
      c.cells.push_back(cell);
    } else {
      ADD_FAILURE() << where << ": unknown line \"" << key << "\"";
      continue;
    }
    if (!read) ADD_FAILURE() << where << ": cannot read \"" << line << "\"";
  }
  return cases;
}

class GoldenScriptTest : public ConsoleFixture {
 protected:
  void Run(const ScriptCase& c) {
    SCOPED_TRACE(c.where + " " + c.name);
    SetUp();
    SetScreenTextAttr(static_cast<std::uint8_t>(c.before));
    for (const std::string& piece : c.pieces) ConsoleWrite(piece);
    for (int row = 1; row <= kScreenRows; ++row) {
      const std::string expected =
          row <= static_cast<int>(c.rows.size()) ? c.rows[row - 1] : std::string();
      EXPECT_EQ(Row(row), expected) << "row " << row;
    }
    if (c.column != 0) {
      EXPECT_EQ(ScreenWhereX(), c.column) << "cursor column";
      EXPECT_EQ(ScreenWhereY(), c.row) << "cursor row";
    }
    if (c.attr >= 0) {
      EXPECT_EQ(ScreenTextAttr(), c.attr) << "attribute";
    }
    for (const CellAttribute& cell : c.cells) {
      EXPECT_EQ(ScreenCellAt(cell.column, cell.row).attr, cell.attr)
          << "cell " << cell.column << ", " << cell.row;
    }
    EXPECT_EQ(Console.ParserState, kConsoleText) << "the input ends inside a sequence";
  }
};

TEST_F(GoldenScriptTest, EveryScriptCase) {
  const fs::path folder = fs::path(MOSSGATE_SOURCE_DIR) / "tests/console/scripts";
  std::vector<fs::path> scripts;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".script") scripts.push_back(entry.path());
  }
  std::sort(scripts.begin(), scripts.end());
  ASSERT_FALSE(scripts.empty()) << "no scripts in " << folder;
  for (const fs::path& script : scripts) {
    const std::vector<ScriptCase> cases = ReadScript(script);
    EXPECT_FALSE(cases.empty()) << script;
    for (const ScriptCase& c : cases) Run(c);
  }
}

}  // namespace
