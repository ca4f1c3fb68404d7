// The fixture of the in-process console tests: one emulated PC for the test
// suite with the screen off, and before each test a cleared screen in light
// grey on black and the console back in its starting state.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "console/ansi_console.h"
#include "platform/runtime.h"
#include "platform/screen/screen.h"
#include "platform/settings/host_settings.h"

class ConsoleFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HostSettings settings;
    settings.screen = ScreenPresentation::kOff;
    StartEmulatedPc(settings);
  }

  // The row's characters, trailing spaces dropped.
  static std::string Row(int row) {
    std::string text;
    for (int column = 1; column <= kScreenColumns; ++column) {
      const std::uint8_t ch = ScreenCellAt(column, row).ch;
      text.push_back(ch == 0 ? ' ' : static_cast<char>(ch));
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  void SetUp() override {
    SetScreenTextAttr(0x07);
    ScreenClear();
    ConsoleReset();
    Console.ReverseOn = Console.BoldOn = Console.BlinkOn = false;
    Console.SavedColumn = Console.SavedRow = 1;
  }
};
