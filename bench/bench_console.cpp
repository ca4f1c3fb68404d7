// Console throughput: a 10 MB stream of bulletin-like ANSI text through the
// local console (on the emulated screen, nothing presented) and through
// libvterm (80 x 25), in one run, with the ratio of the two printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "ansi_stream.h"
#include "console/ansi_console.h"
#include "platform/runtime.h"
#include "platform/settings/host_settings.h"
#include "ratio_reporter.h"

#ifdef __has_include
#if __has_include(<vterm.h>)
#include <vterm.h>
#define MOSSGATE_BENCH_VTERM 1
#endif
#endif

namespace {

constexpr std::size_t kPiece = 255;  // the caller path hands over counted strings

const std::string& Stream() {
  return BulletinAnsiStream();
}

void StartScreenOnce() {
  static const bool started = [] {
    HostSettings settings;
    settings.screen = ScreenPresentation::kOff;
    StartEmulatedPc(settings);
    return true;
  }();
  (void)started;
}

void BM_Console(benchmark::State& state) {
  StartScreenOnce();
  const std::string& stream = Stream();
  CountedString piece;
  for (auto _ : state) {
    ConsoleReset();
    for (std::size_t pos = 0; pos < stream.size(); pos += kPiece) {
      piece.assign(stream, pos, kPiece);
      ConsoleWrite(piece);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_Console)->Unit(benchmark::kMillisecond);

#ifdef MOSSGATE_BENCH_VTERM
void BM_Vterm(benchmark::State& state) {
  const std::string& stream = Stream();
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < stream.size(); pos += kPiece) {
      vterm_input_write(vt, stream.data() + pos, std::min(kPiece, stream.size() - pos));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  vterm_free(vt);
}
BENCHMARK(BM_Vterm)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Stream();  // built before the clock runs
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double console = reporter.BytesPerSecond("BM_Console");
  const double vterm = reporter.BytesPerSecond("BM_Vterm");
  if (console > 0 && vterm > 0) {
    std::printf("console %.1f MB/s, libvterm %.1f MB/s, ratio %.2fx (target at least 5x)\n",
                console / 1e6, vterm / 1e6, console / vterm);
  }
  benchmark::Shutdown();
  return 0;
}
