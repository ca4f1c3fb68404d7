// Fuzz target: arbitrary bytes through the local ANSI console, in pieces of
// a counted string, checking the parser's limits and the cursor afterwards.
#include <cstddef>
#include <cstdint>
#include <string>

#include "console/ansi_console.h"
#include "fuzz_support.h"
#include "platform/screen/screen.h"

namespace {

constexpr std::uint8_t kBell = 7;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::DriveC();

  SetScreenTextAttr(0x07);
  ScreenClear();
  ConsoleReset();
  Console.ReverseOn = Console.BoldOn = Console.BlinkOn = false;

  CountedString piece;
  for (std::size_t i = 0; i < size; ++i) {
    // BEL takes a quarter second of real time on the speaker; it stands in
    // as another control byte so that inputs stay fast.
    const std::uint8_t ch = data[i] == kBell ? 8 : data[i];
    piece.push_back(static_cast<char>(ch));
    if (piece.size() == kMaxCountedString || i + 1 == size) {
      ConsoleWrite(piece);
      piece.clear();
      Check(Console.ParserState <= kConsoleDigits);
      Check(Console.ReplayCount <= sizeof Console.ReplayBuffer);
      Check(Console.ParamIndex >= 1 && Console.ParamIndex <= 5);
      for (int p = 1; p <= 5; ++p) Check(Console.ParamDigits[p] <= 5);
      Check(ScreenWhereX() >= 1 && ScreenWhereX() <= kScreenColumns);
      Check(ScreenWhereY() >= 1 && ScreenWhereY() <= kScreenRows);
    }
  }
  return 0;
}
