// Fuzz target: arbitrary bytes through the console with the picture kept,
// and any title: the HTML document is well-formed whatever they hold (valid
// UTF-8, elements balanced, text escaped, rows of at most 80 cells made of
// elements of the palette's classes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/ansi_console.h"
#include "fuzz_support.h"
#include "platform/screen/screen.h"
#include "platform/screen/screen_picture.h"

namespace {

constexpr std::uint8_t kBell = 7;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The length of the UTF-8 character at text[i], 0 where there is none.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t length = lead < 0x80    ? 1
                             : lead >= 0xF0 ? 4
                             : lead >= 0xE0 ? 3
                             : lead >= 0xC2 ? 2
                                            : 0;
  if (length == 0 || i + length > text.size() || lead > 0xF4) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// Text between tags: valid UTF-8, no control character but the line end,
// no '>', and '&' only as one of the references the page uses.
void CheckText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '&') {
      const std::string_view rest = text.substr(i);
      Check(rest.starts_with("&lt;") || rest.starts_with("&gt;") || rest.starts_with("&amp;"));
    }
    Check(c != '>');
    Check(static_cast<unsigned char>(c) >= 0x20 || c == '\n');
    const std::size_t length = Utf8Length(text, i);
    Check(length > 0);
    i += length;
  }
}

// Every element closed in order, the void ones (meta) excepted; inside the
// <pre> block only spans of the palette's classes, each row at most 80 cells.
void CheckDocument(std::string_view doc) {
  static const std::string_view kDoctype = "<!DOCTYPE html>\n";
  Check(doc.starts_with(kDoctype));
  std::vector<std::string_view> open;
  bool in_pre = false;
  int cells = 0;
  std::size_t i = kDoctype.size();
  while (i < doc.size()) {
    const std::size_t lt = doc.find('<', i);
    const std::string_view text = doc.substr(i, lt == std::string_view::npos ? doc.npos : lt - i);
    CheckText(text);
    if (in_pre) {
      for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (c == '\n') {
          Check(open.back() == "pre");  // rows end between elements
          cells = 0;
          continue;
        }
        if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;  // inside a character
        if (c == '&') k = text.find(';', k);                           // a reference is one cell
        Check(++cells <= 80);
      }
    }
    if (lt == std::string_view::npos) break;
    const std::size_t gt = doc.find('>', lt);
    Check(gt != std::string_view::npos);
    const std::string_view tag = doc.substr(lt + 1, gt - lt - 1);
    i = gt + 1;
    if (tag.starts_with('/')) {
      Check(!open.empty() && open.back() == tag.substr(1));
      if (tag == "/pre") in_pre = false;
      open.pop_back();
      continue;
    }
    const std::string_view name = tag.substr(0, tag.find(' '));
    if (in_pre) {
      // <span class="fN bN"> or with " k" for blink.
      Check(name == "span" && open.back() == "pre");
      const std::string_view classes = tag.substr(name.size());
      Check(classes.starts_with(" class=\"f") && classes.ends_with("\""));
      const std::string_view list = classes.substr(8, classes.size() - 9);
      const std::size_t space = list.find(' ');
      Check(space != std::string_view::npos);
      const std::string_view fg = list.substr(1, space - 1);
      Check(!fg.empty() && fg.size() <= 2 && fg.find_first_not_of("0123456789") == fg.npos);
      Check(std::stoi(std::string(fg)) < 16);
      const std::string_view rest = list.substr(space + 1);
      Check(rest.size() >= 2 && rest[0] == 'b' && rest[1] >= '0' && rest[1] <= '7');
      Check(rest.size() == 2 || rest.substr(2) == " k");
    }
    if (name == "meta") continue;
    if (name == "pre") in_pre = true;
    open.push_back(name);
  }
  Check(open.empty());
  Check(doc.ends_with("</html>\n"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::DriveC();
  // The first byte: how many of the following bytes are the title.
  const std::size_t title_length = size > 0 ? std::min<std::size_t>(data[0], size - 1) : 0;
  const std::string title(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), title_length);
  const std::size_t start = size > 0 ? 1 + title_length : 0;

  SetScreenTextAttr(0x07);
  ScreenClear();
  ConsoleReset();
  Console.ReverseOn = Console.BoldOn = Console.BlinkOn = false;
  StartScreenPicture();
  CountedString piece;
  for (std::size_t i = start; i < size; ++i) {
    // BEL takes real time on the speaker: another control byte stands in.
    piece.push_back(static_cast<char>(data[i] == kBell ? 8 : data[i]));
    if (piece.size() == kMaxCountedString || i + 1 == size) {
      ConsoleWrite(piece);
      piece.clear();
    }
  }
  const ScreenPicture picture = TakeScreenPicture();
  std::string doc;
  DrawHtmlPicture(picture, title, [&doc](std::string_view bytes) { doc.append(bytes); });
  CheckDocument(doc);
  return 0;
}
