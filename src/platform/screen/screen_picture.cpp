// The picture of the screen: the rows the screen scrolls off, kept while a
// picture is being made, and the HTML and PNG drawings of the rows.
#include "platform/screen/screen_picture.h"

#include <png.h>

#include <string>

#include "platform/host/cp437.h"
#include "platform/host/shown_text.h"
#include "platform/screen/cell_runs.h"

namespace {

// Pieces handed to the sink: large enough for few writes, small enough
// that a tall picture is never held twice.
constexpr std::size_t kPieceBytes = 64 * 1024;

std::vector<ScreenCell>& KeptRows() {
  static std::vector<ScreenCell> rows;
  return rows;
}

void KeepRow(const std::uint8_t* chars, const std::uint8_t* attrs) {
  for (int column = 0; column < kScreenColumns; ++column)
    KeptRows().push_back({chars[column], attrs[column]});
}

// The cells of a row up to its last one that shows something.
int ShownLength(const ScreenCell* row) {
  int length = kScreenColumns;
  while (length > 0 && IsBlankCell(row[length - 1])) --length;
  return length;
}

void AppendHex(std::string& out, std::uint32_t rgb) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '#';
  for (int shift = 20; shift >= 0; shift -= 4) out += kHex[(rgb >> shift) & 0x0F];
}

// Text where HTML sees markup: <, > and & as references.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      default:
        out += c;
    }
  }
}

// The page's style: rows of 16 pixels, each run a box of the row's height so
// that its background neither leaves a seam nor covers the row above or
// below; a font small enough that its glyphs (the underscore too) stay
// inside their row. The palette as one class per foreground (f0-f15) and
// background (b0-b7), and the blink of the PC's text mode (about twice a
// second, visible half of the time) for class k.
std::string Style() {
  std::string css = "body{margin:0;background:";
  AppendHex(css, kVgaPalette[0]);
  css += "}\npre{margin:0;width:80ch;font:13px/16px monospace;color:";
  AppendHex(css, kVgaPalette[7]);
  css += "}\nspan{display:inline-block;height:16px;vertical-align:top}\n";
  for (int colour = 0; colour < 16; ++colour) {
    css += ".f" + std::to_string(colour) + "{color:";
    AppendHex(css, kVgaPalette[colour]);
    css += "}";
  }
  css += "\n";
  for (int colour = 0; colour < 8; ++colour) {
    css += ".b" + std::to_string(colour) + "{background:";
    AppendHex(css, kVgaPalette[colour]);
    css += "}";
  }
  css +=
      "\n.k{animation:k .46s step-end infinite}@keyframes k{50%{color:transparent}}\n"
      "@media (prefers-reduced-motion:reduce){.k{animation:none}}\n";
  return css;
}

// A row as runs of one attribute, each one element; trailing cells that
// show nothing are left out.
void AppendHtmlRow(std::string& out, const ScreenCell* row) {
  ForEachRun(row, ShownLength(row), [&](CellRun run) {
    out += "<span class=\"f" + std::to_string(ForegroundColour(run.attr)) + " b" +
           std::to_string(BackgroundColour(run.attr)) + (Blinks(run.attr) ? " k" : "") + "\">";
    std::string glyphs;
    for (int column = run.first; column < run.first + run.length; ++column)
      AppendCp437Utf8(glyphs, row[column].ch);
    AppendEscaped(out, glyphs);
    out += "</span>";
  });
}

// libpng's output goes to the sink.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  const auto& sink = *static_cast<const PictureSink*>(png_get_io_ptr(png));
  sink(std::string_view(reinterpret_cast<const char*>(data), length));
}
void PngFlush(png_structp) {}

}  // namespace

void StartScreenPicture() {
  KeptRows().clear();
  SetScreenScrollSink(KeepRow);
}

int KeptRowCount() {
  return static_cast<int>(KeptRows().size() / kScreenColumns);
}

ScreenCell KeptCellAt(int column, int row) {
  if (row >= 1) return ScreenCellAt(column, row);
  const int kept = KeptRowCount() + row - 1;  // from 0, the first row kept
  // Outside the screen too, ScreenCellAt gives a blank.
  if (kept < 0 || column < 1 || column > kScreenColumns) return ScreenCellAt(0, 0);
  return KeptRows()[static_cast<std::size_t>(kept * kScreenColumns + column - 1)];
}

ScreenPicture TakeScreenPicture() {
  SetScreenScrollSink(nullptr);
  ScreenPicture picture;
  picture.cells.swap(KeptRows());
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column)
      picture.cells.push_back(ScreenCellAt(column, row));
  }
  while (picture.Rows() > 0 && ShownLength(picture.Row(picture.Rows() - 1)) == 0)
    picture.cells.resize(picture.cells.size() - kScreenColumns);
  return picture;
}

void DrawHtmlPicture(const ScreenPicture& picture, std::string_view title,
                     const PictureSink& sink) {
  std::string out =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n<title>";
  AppendEscaped(out, ShownHostName(title));
  // HTML drops the line end right after <pre>, so a blank first row needs one.
  out += "</title>\n<style>\n" + Style() + "</style>\n</head>\n<body>\n<pre>\n";
  for (int row = 0; row < picture.Rows(); ++row) {
    if (row > 0) out += '\n';
    AppendHtmlRow(out, picture.Row(row));
    if (out.size() >= kPieceBytes) {
      sink(out);
      out.clear();
    }
  }
  out += "</pre>\n</body>\n</html>\n";
  sink(out);
}

bool DrawPngPicture(const ScreenPicture& picture, const ConsoleFont& font,
                    const PictureSink& sink) {
  constexpr int kWidth = kScreenColumns * kGlyphWidth;
  // Two pixels a byte: 4-bit indices into the 16 colours.
  std::vector<png_byte> line(kWidth / 2);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, const_cast<PictureSink*>(&sink), PngWrite, PngFlush);
  // A long file makes a tall image, past the million rows libpng allows by default.
  png_set_user_limits(png, kWidth, PNG_UINT_31_MAX);
  const int rows = picture.Rows() > 0 ? picture.Rows() : 1;
  png_set_IHDR(png, info, kWidth, static_cast<png_uint_32>(rows * kGlyphHeight), 4,
               PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color palette[16];
  for (int colour = 0; colour < 16; ++colour) {
    palette[colour] = {static_cast<png_byte>(kVgaPalette[colour] >> 16),
                       static_cast<png_byte>(kVgaPalette[colour] >> 8),
                       static_cast<png_byte>(kVgaPalette[colour])};
  }
  png_set_PLTE(png, info, palette, 16);
  // Indexed pixels compress best unfiltered, and fast at a low level.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  for (int row = 0; row < picture.Rows(); ++row) {
    const ScreenCell* cells = picture.Row(row);
    for (int y = 0; y < kGlyphHeight; ++y) {
      ForEachRun(cells, kScreenColumns, [&](CellRun run) {
        const int foreground = ForegroundColour(run.attr);
        const int background = BackgroundColour(run.attr);
        for (int column = run.first; column < run.first + run.length; ++column) {
          const std::uint8_t bits = font.glyphs[cells[column].ch][y];
          for (int x = 0; x < kGlyphWidth; x += 2) {
            const int left = (bits & (0x80 >> x)) ? foreground : background;
            const int right = (bits & (0x40 >> x)) ? foreground : background;
            line[column * kGlyphWidth / 2 + x / 2] = static_cast<png_byte>(left << 4 | right);
          }
        }
      });
      png_write_row(png, line.data());
    }
  }
  if (picture.Rows() == 0) {
    // Nothing shown: one black row of cells.
    std::fill(line.begin(), line.end(), 0);
    for (int y = 0; y < kGlyphHeight; ++y) png_write_row(png, line.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}
