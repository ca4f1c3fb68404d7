// Reading back the viewer's pages and images for the picture tests.
#include "picture_support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <regex>

#include "platform/host/cp437.h"

namespace picture_support {

namespace {

// Turns the viewer's output back into values a test can compare: a page into rows of glyph and
// attribute cells, PNG bytes into RGB pixels. HtmlRows cuts out the pre block, matches its spans
// line by line and passes their text through Unescaped before splitting it into characters. Bad
// input is recorded as a non-fatal test failure and a value is still returned, so a caller carries
// on with partial or empty data.
std::string Unescaped(const std::string& text) {
  static const std::pair<const char*, char> kReferences[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [reference, ch] : kReferences) {
      if (text.compare(i, std::char_traits<char>::length(reference), reference) == 0) {
        out += ch;
        i += std::char_traits<char>::length(reference);
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

}  // namespace

std::vector<Row> HtmlRows(const std::string& page) {
  std::vector<Row> rows;
  const std::size_t start = page.find("<pre>");
  const std::size_t end = page.find("</pre>");
  EXPECT_NE(start, std::string::npos);
  EXPECT_NE(end, std::string::npos);
  // The expectations above don't stop the function, so this return keeps npos out of the substr
  // arithmetic.
  if (start == std::string::npos || end == std::string::npos) return rows;
  // As HTML reads it: a line end right after <pre> is dropped.
  std::string block = page.substr(start + 5, end - start - 5);
  if (block.starts_with('\n')) block.erase(0, 1);
  static const std::regex kRun("<span class=\"f([0-9]+) b([0-7])( k)?\">([^<]*)</span>");
  std::size_t from = 0;
  for (;;) {
    const std::size_t line_end = std::min(block.find('\n', from), block.size());
    const std::string line = block.substr(from, line_end - from);
    Row row;
    std::size_t consumed = 0;
    for (std::sregex_iterator it(line.begin(), line.end(), kRun), last; it != last; ++it) {
      // The regex search would skip stray text silently; requiring each match to start where the
      // last ended exposes it.
      EXPECT_EQ(static_cast<std::size_t>(it->position()), consumed)
          << "text outside an element: " << line;
      consumed = static_cast<std::size_t>(it->position() + it->length());
      // Classes f14 b1 k give 14 | 1 << 4 | 0x80 = 0x9E.
      const int attr =
          std::stoi((*it)[1]) | std::stoi((*it)[2]) << 4 | ((*it)[3].matched ? 0x80 : 0);
      const std::string text = Unescaped((*it)[4]);
      for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte alone gives the UTF-8 length: 0xE2 means three bytes, taken as one cell.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        row.push_back({text.substr(i, length), attr});
        i += length;
      }
    }
    EXPECT_EQ(consumed, line.size()) << "text outside an element: " << line;
    rows.push_back(row);
    if (line_end >= block.size()) break;
    from = line_end + 1;
  }
  // An empty block still passes once through the loop and leaves one empty row, dropped here.
  if (block.empty()) rows.clear();
  return rows;
}

std::string RowText(const Row& row) {
  std::string text;
  for (const Cell& cell : row) text += cell.glyph;
  return text;
}

std::uint8_t Cp437Of(const std::string& glyph) {
  // From 1: byte 0 shows as a space too.
  for (int ch = 1; ch < 256; ++ch) {
    std::string utf8;
    AppendCp437Utf8(utf8, static_cast<std::uint8_t>(ch));
    if (utf8 == glyph) return static_cast<std::uint8_t>(ch);
  }
  ADD_FAILURE() << "no CP437 glyph: " << glyph;
  return 0;
}

Image DecodePng(const std::string& bytes) {
  Image image;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    ADD_FAILURE() << "no PNG: " << png.message;
    return image;
  }
  // Must precede PNG_IMAGE_SIZE, which computes the buffer size from the chosen format.
  png.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
    ADD_FAILURE() << "PNG not decoded: " << png.message;
    return image;
  }
  // Set only after a full decode, so a failure returns zero dimensions.
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb = std::move(rgb);
  return image;
}

}  // namespace picture_support
