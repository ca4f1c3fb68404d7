// mossgate-view FILE: shows a bulletin file on the local screen through the
// ANSI console, with its pipe codes and @-colour codes expanded as the
// caller text path expands them for an ANSI caller; with --html or --png it
// writes what the console drew as a web page or an image instead.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "caller_text/at_colours.h"
#include "caller_text/pipe_codes.h"
#include "console/ansi_console.h"
#include "console/text_format.h"
#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/halt.h"
#include "platform/host/shown_text.h"
#include "platform/pc/bios_interface.h"
#include "platform/pc/machine.h"
#include "platform/runtime.h"
#include "platform/screen/screen.h"
#include "platform/screen/screen_picture.h"
#include "platform/screen/screen_presenter.h"
#include "platform/screen/terminal_keys.h"
#include "platform/settings/host_settings.h"

namespace {

// What --help prints, and the screen shows after a wrong command line.
constexpr const char* kUsage =
    "Usage: mossgate-view FILE\n"
    "       mossgate-view [--title TEXT] --html FILE [OUT]\n"
    "       mossgate-view --png FILE OUT\n"
    "Shows a bulletin file with its colour codes on the local screen. On a terminal\n"
    "Up and Down scroll through it by a row, PgUp and PgDn by a screen, Home and End\n"
    "to the first and the last row; any other key ends it.\n"
    "--html writes what the screen shows as a web page (to OUT, or standard output),\n"
    "--png as a PNG image; --title TEXT sets the page's title.\n"
    "See mossgate-view(1).\n";

constexpr std::uint8_t kCtrlZ = 26;  // DOS end of a text file
// The file is read in blocks of this many bytes.
constexpr std::uint16_t kBlockSize = 32768;
// The board colours a door shows when no node configuration is loaded.
constexpr std::uint8_t kDefaultBbsColours[4] = {7, 9, 15, 1};

// Exit status when the picture cannot be made or written.
constexpr std::uint16_t kCannotWritePicture = 73;

enum class Output { kScreen, kHtml, kPng };

// The command line: [--title TEXT] [--html | --png] FILE [OUT]; OUT only
// with a picture, and required for a PNG.
struct Request {
  bool valid = false;
  Output output = Output::kScreen;
  CountedString title;
  CountedString file;
  CountedString out;
};

Request ReadCommandLine() {
  Request request;
  int n = 1;
  bool titled = false;
  for (; n <= ParamCount() && ParamStr(n).starts_with("--"); ++n) {
    const CountedString option = ParamStr(n);
    if ((option == "--html" || option == "--png") && request.output == Output::kScreen) {
      request.output = option == "--html" ? Output::kHtml : Output::kPng;
    } else if (option == "--title" && !titled && n < ParamCount()) {
      request.title = ParamStr(++n);
      titled = true;
    } else {
      return request;
    }
  }
  const int left = ParamCount() - n + 1;
  if (left < 1 || ParamStr(n).empty() || ParamStr(n)[0] == '-') return request;
  request.file = ParamStr(n);
  if (left == 2) request.out = ParamStr(n + 1);
  if (!titled) request.title = request.file;
  switch (request.output) {
    case Output::kScreen:
      request.valid = left == 1 && !titled;
      break;
    case Output::kHtml:
      request.valid = left <= 2;
      break;
    case Output::kPng:
      request.valid = left == 2 && !titled;
      break;
  }
  return request;
}

// A run that writes a picture shows nothing on the local screen.
bool ShowsScreen() {
  const Request request = ReadCommandLine();
  return !request.valid || request.output == Output::kScreen;
}

const char* DosErrorText(std::uint16_t code) {
  switch (code) {
    case kDosFileNotFound:
      return "File not found";
    case kDosPathNotFound:
      return "Path not found";
    case kDosAccessDenied:
      return "File access denied";
    default:
      return "File cannot be read";
  }
}

// The message of a file that cannot be read or written, on standard error:
// the name as the host has it.
void FileError(const CountedString& name, const char* text) {
  WriteErrorLine("mossgate-view: " + ShownHostName(name) + ": " + text);
}

// Whether name is a directory: DOS refuses one as it refuses a file the
// user may not open, and the message says which.
bool IsDirectory(const CountedString& name) {
  std::uint8_t attributes = 0;
  return GetFileAttributes(name, attributes) == kDosOk && (attributes & kAttrDirectory) != 0;
}

// The picture of what the console drew, in OUT (replaced when whole) or on
// standard output.
void WritePicture(const Request& request, const ConsoleFont& font) {
  const ScreenPicture picture = TakeScreenPicture();
  TextFile out;
  std::uint16_t error =
      request.out.empty() ? OpenStandardOutputText(out) : CreateTextForOutput(out, request.out);
  if (error == kDosOk) {
    const PictureSink sink = [&out](std::string_view bytes) { WriteText(out, bytes); };
    if (request.output == Output::kHtml) {
      DrawHtmlPicture(picture, request.title, sink);
    } else if (!DrawPngPicture(picture, font, sink)) {
      // Left without its close, the unfinished image never takes OUT's place.
      WriteErrorLine("mossgate-view: the PNG cannot be made: out of memory");
      Halt(kCannotWritePicture);
    }
    error = CloseTextFile(out);
  }
  if (error != kDosOk) {
    const bool directory = !request.out.empty() && IsDirectory(request.out);
    FileError(request.out.empty() ? CountedString("standard output") : request.out,
              directory ? "Is a directory, not a file to write"
              : error == kDosAccessDenied || error == kDosPathNotFound ? DosErrorText(error)
                                                                       : "Cannot be written");
    Halt(kCannotWritePicture);
  }
}

// How many of the n bytes come before the first line end (CR, LF) or the
// end of the file's text.
std::size_t TextBeforeLineEnd(const std::uint8_t* bytes, std::size_t n) {
  for (const std::uint8_t end : {std::uint8_t{'\n'}, std::uint8_t{'\r'}, kCtrlZ}) {
    if (n == 0) break;
    if (const void* found = std::memchr(bytes, end, n)) {
      n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes);
    }
  }
  return n;
}

// The rows a key moves the terminal's window by through the bulletin; 0
// for a key that ends the viewer.
int ScrollOfKey(const Registers& key) {
  if (key.al() != 0) return 0;  // a character, not a key that moves
  const int page = ScreenWindowRows();
  switch (key.ah()) {
    case kScanUp:
      return -1;
    case kScanDown:
      return 1;
    case kScanPageUp:
      return -page;
    case kScanPageDown:
      return page;
    case kScanHome:
      return INT_MIN;
    case kScanEnd:
      return INT_MAX;
    default:
      return 0;
  }
}

// One line (without its end) expanded as the caller path does, then shown.
void ShowLine(CountedString& line) {
  ExpandPipeCodes(line);
  ExpandAtColours(line);
  ConsoleWrite(line);
  line.clear();
}

void ViewProgram() {
  const Request request = ReadCommandLine();
  if (!request.valid) {
    for (const char* line = kUsage; *line != '\0';) {
      const char* end = std::strchr(line, '\n');
      ScreenWriteLine(CountedString(line, end));
      line = end + 1;
    }
    Halt(1);
  }
  const CountedString& name = request.file;
  // The font first: without it nothing is read or written.
  ConsoleFont font;
  std::string problem;
  if (request.output == Output::kPng && !LoadConsoleFont(kConsoleFontPath, font, problem)) {
    WriteErrorLine("mossgate-view: --png needs the console font of the Debian package " +
                   std::string(kConsoleFontPackage) + ": " + problem);
    Halt(kCannotWritePicture);
  }
  RecordFile file;
  FileMode = DosOpenMode(kAccessRead, kShareDenyNone);  // viewing never blocks the writer
  if (const std::uint16_t error = OpenRecordFile(file, name, kBlockSize); error != kDosOk) {
    FileError(name, error == kDosAccessDenied && IsDirectory(name)
                        ? "Is a directory, not a file to read"
                        : DosErrorText(error));
    Halt(2);
  }

  // Nobody watches a picture or a screen that is off: a bell neither
  // sounds nor waits there.
  if (request.output != Output::kScreen || Settings().screen == ScreenPresentation::kOff)
    SetSpeakerAndDelays(false);
  Kit.AnsiEnabled = true;
  for (int n = 1; n <= 4; ++n) {
    NodeConfigCopy.SetBbsColour(n, AnsiForeground(kDefaultBbsColours[n - 1]) + "m");
  }
  ConsoleReset();
  ConsoleClearScreen();
  // A picture shows the rows the screen scrolls off, and so does a terminal
  // when scrolled back.
  if (request.output != Output::kScreen || ScreenShownOnTerminal()) StartScreenPicture();

  // Lines are expanded one at a time, each cut into pieces of a counted
  // string's room; the line ends themselves go to the console unchanged.
  CountedString line;
  bool at_end = false;
  while (!at_end) {
    const std::uint8_t* block = nullptr;
    std::size_t got = 0;
    if (ReadBytesInPlace(file, block, got) != kDosOk || got == 0) break;
    for (std::size_t i = 0; i < got;) {
      const std::size_t room = std::min(got - i, kMaxCountedString - line.size());
      const std::size_t text = TextBeforeLineEnd(block + i, room);
      line.append(reinterpret_cast<const char*>(block + i), text);
      i += text;
      if (line.size() == kMaxCountedString) ShowLine(line);
      if (text == room) continue;
      if (block[i] == kCtrlZ) {
        at_end = true;
        break;
      }
      ShowLine(line);
      ConsolePutChar(block[i++]);
    }
  }
  ShowLine(line);
  CloseRecordFile(file);
  if (request.output != Output::kScreen) {
    WritePicture(request, font);
    Halt(0);
  }

  // On a terminal, the bulletin stays up until a key other than those that
  // move through it is pressed.
  while (ScreenShownOnTerminal()) {
    Registers key;
    key.set_ah(kReadKeystroke);
    Intr(kIntKeyboard, key);
    const int rows = ScrollOfKey(key);
    if (rows == 0) break;
    ScrollScreenWindow(rows);
  }
  Halt(0);
}

}  // namespace

int main(int argc, char** argv) {
  // The viewer's own bottom line says when the terminal is smaller than the screen.
  NoteSmallerTerminalOnScreen();
  return RunDosProgram(argc, argv, ViewProgram, {kUsage, "mossgate-view " MOSSGATE_VERSION "\n"},
                       ShowsScreen);
}
