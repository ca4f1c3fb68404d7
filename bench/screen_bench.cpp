// Cost of the local screen: drawing text through the screen service (with
// scrolling) and repainting the host terminal (an xterm-256color) after a change.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/screen/screen.h"
#include "platform/screen/terminal_presenter.h"

namespace {

// The terminal the repaints are for.
const TerminalCapabilities& Xterm() {
  static TerminalCapabilities caps;
  static const bool loaded = LoadTerminalCapabilities("xterm-256color", caps);
  (void)loaded;
  return caps;
}

void BM_ScreenWriteScrolling(benchmark::State& state) {
  const std::string line(79, 'x');
  SetScreenVideoMode(3);
  ScreenGotoXY(1, 25);
  for (auto _ : state) {
    ScreenWriteLine(line);  // every line scrolls the whole screen
  }
  state.SetItemsProcessed(state.iterations() * 81);
}
BENCHMARK(BM_ScreenWriteScrolling);

void BM_TerminalUpdateOneCell(benchmark::State& state) {
  SetScreenVideoMode(3);
  TerminalShadow shadow;
  TerminalBegin(shadow, Xterm(), 80, 25);
  TerminalUpdate(shadow);
  std::uint8_t ch = 'a';
  for (auto _ : state) {
    ScreenGotoXY(40, 12);
    ScreenWriteChar(ch);
    ch = ch == 'z' ? 'a' : ch + 1;
    benchmark::DoNotOptimize(TerminalUpdate(shadow));
  }
}
BENCHMARK(BM_TerminalUpdateOneCell);

void BM_TerminalUpdateAfterScroll(benchmark::State& state) {
  SetScreenVideoMode(3);
  for (int row = 1; row <= kScreenRows; ++row) {
    SetScreenTextAttr(static_cast<std::uint8_t>(row));
    ScreenWrite("row text " + std::to_string(row));
    ScreenWriteChar('\r');
    ScreenWriteChar('\n');
  }
  TerminalShadow shadow;
  TerminalBegin(shadow, Xterm(), 80, 25);
  TerminalUpdate(shadow);
  for (auto _ : state) {
    ScreenWrite("more text");
    ScreenWriteChar('\n');
    benchmark::DoNotOptimize(TerminalUpdate(shadow));
  }
}
BENCHMARK(BM_TerminalUpdateAfterScroll);

}  // namespace

BENCHMARK_MAIN();
