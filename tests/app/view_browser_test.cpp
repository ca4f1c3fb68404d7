// The page of mossgate-view --html in a real browser: headless Chromium
// opens it and takes a screenshot, and every cell's background there has
// its attribute's colour, row for row, with nothing below the last row.
// Chromium is found as MOSSGATE_TEST_CHROMIUM or as `chromium` on PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "picture_support.h"
#include "platform/screen/cell_runs.h"
#include "test_support.h"
#include "viewer_fixture.h"

namespace {

using picture_support::Cell;
using picture_support::Image;
using test_support::RunOptions;
using test_support::RunProgram;
using test_support::ScratchDir;

using viewer_fixture::kViewer;
constexpr int kRowPixels = 16;  // the page's line height

std::string FindChromium() {
  if (const char* given = std::getenv("MOSSGATE_TEST_CHROMIUM"); given != nullptr && *given)
    return given;
  std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  for (std::string directory; std::getline(path, directory, ':');) {
    const std::string candidate = directory + "/chromium";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The ANSI colour number of each PC colour.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A first row of 80 blue cells that measures a cell's width on the screen;
// then every foreground on every background, blinking cells and box glyphs;
// then enough rows that the console scrolls; the last row coloured, so the
// page's end shows.
std::string Fixture() {
  std::string file = "\x1b[44m\x1b[K\x1b[0m\r\n";
  for (int bg = 0; bg < 8; ++bg) {
    for (int fg = 0; fg < 16; ++fg) {
      file += "\x1b[0;" + std::string(fg >= 8 ? "1;" : "") + "3" +
              std::to_string(kAnsiOfPc[fg % 8]) + ";4" + std::to_string(kAnsiOfPc[bg]) + "mA<&";
    }
    file += "\x1b[5mblink\x1b[25m \xc9\xcd\xbb\xb3\xdb\x1b[0m\r\n";
  }
  for (int n = 0; n < 30; ++n) {
    file += "\x1b[0;3" + std::to_string(n % 8) + ";4" + std::to_string((n + 3) % 8) + "mscrolled " +
            std::to_string(n) + "\x1b[0m\r\n";
  }
  file += "\x1b[45m\x1b[Klast";
  return file;
}

bool Between(std::uint32_t pixel, std::uint32_t a, std::uint32_t b) {
  constexpr int kSlack = 8;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int p = (pixel >> shift) & 0xFF, x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
    if (p < std::min(x, y) - kSlack || p > std::max(x, y) + kSlack) return false;
  }
  return true;
}

TEST(ViewInBrowser, EveryCellHasItsBackgroundAndThePageItsRows) {
  const std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "no chromium on PATH";
  if (!std::filesystem::exists(kViewer)) GTEST_SKIP() << "mossgate-view not built";
  ScratchDir dir;
  dir.Write("TOP10.ANS", Fixture());
  RunOptions view;
  view.program = kViewer;
  view.cwd = dir.path();
  view.args = {"--html", "TOP10.ANS", "top10.html"};
  ASSERT_EQ(RunProgram(view).status, 0);
  const auto rows = picture_support::HtmlRows(dir.Read("top10.html"));
  ASSERT_EQ(rows.size(), 1u + 8 + 30 + 1);

  const int height = static_cast<int>(rows.size()) * kRowPixels + 64;
  // A new empty profile: nothing of an earlier run, nothing fetched.
  const std::string profile = dir.path() + "/profile";
  std::filesystem::create_directory(profile);
  RunOptions browser;
  browser.program = chromium;
  browser.cwd = dir.path();
  browser.dump_screen = false;
  browser.args = {"--headless",
                  "--disable-gpu",
                  "--disable-quic",
                  "--no-first-run",
                  "--disable-background-networking",
                  "--disable-component-update",
                  "--disable-sync",
                  "--hide-scrollbars",
                  "--force-device-scale-factor=1",
                  "--user-data-dir=" + profile,
                  "--window-size=900," + std::to_string(height),
                  "--screenshot=" + dir.File("shot.png"),
                  "file://" + dir.File("top10.html")};
  if (geteuid() == 0) browser.args.insert(browser.args.begin(), "--no-sandbox");
  const auto shot = RunProgram(browser);
  ASSERT_EQ(shot.status, 0) << shot.err;
  const Image image = picture_support::DecodePng(dir.Read("shot.png"));
  ASSERT_EQ(image.height, height);

  // The first row's blue is 80 cells wide.
  int blue = 0;
  while (blue < image.width && image.Pixel(blue, kRowPixels / 2) == kVgaPalette[1]) ++blue;
  const double cell = blue / 80.0;
  ASSERT_GT(cell, 5.0) << "no row of 80 cells";
  ASSERT_LT(cell, 14.0);

  // Inside each cell, away from its edges (glyphs and the rows above and
  // below may reach over them): every pixel lies between the cell's two
  // colours, and a space shows its background alone.
  int wrong = 0;
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    for (int column = 0; column < 80; ++column) {
      const Cell c =
          column < static_cast<int>(rows[row].size()) ? rows[row][column] : Cell{" ", 0x07};
      const auto attr = static_cast<std::uint8_t>(c.attr);
      const std::uint32_t fg = kVgaPalette[ForegroundColour(attr)];
      const std::uint32_t bg = kVgaPalette[BackgroundColour(attr)];
      int background = 0, pixels = 0;
      bool between = true;
      for (int y = row * kRowPixels + 4; y < row * kRowPixels + 12; ++y) {
        for (int x = static_cast<int>(std::ceil(column * cell + 1.5));
             x < static_cast<int>((column + 1) * cell - 1.5); ++x) {
          const std::uint32_t pixel = image.Pixel(x, y);
          ++pixels;
          if (pixel == bg) ++background;
          if (!Between(pixel, fg, bg)) between = false;
        }
      }
      const bool space = c.glyph == " ";
      const bool ok = between && (space ? background == pixels : c.glyph == "█" || background > 0);
      if (!ok && ++wrong <= 10) {
        ADD_FAILURE() << "row " << row << " column " << column << " '" << c.glyph << "' attr "
                      << std::hex << c.attr << ": " << background << " of " << std::dec << pixels
                      << " pixels the background";
      }
    }
  }
  EXPECT_EQ(wrong, 0);
  // The last row is coloured; below it only the page's black.
  EXPECT_EQ(image.Pixel(image.width / 2, static_cast<int>(rows.size() - 1) * kRowPixels + 8),
            kVgaPalette[5]);
  for (int y = static_cast<int>(rows.size()) * kRowPixels + 2; y < height; ++y) {
    for (int x = 0; x < image.width; x += 7) {
      if (image.Pixel(x, y) != 0) {
        ADD_FAILURE() << "something below the last row at " << x << "," << y;
        return;
      }
    }
  }
}

}  // namespace
