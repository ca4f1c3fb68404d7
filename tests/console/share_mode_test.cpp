// The open modes of the four sharing choices, and the keyboard flourish as
// the BIOS keyboard service sees it: a recording INT 16h handler notes the
// flags byte at every call.
#include "console/share_mode.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/dos/dos_file.h"
#include "platform/pc/machine.h"
#include "platform/runtime.h"
#include "platform/settings/host_settings.h"

namespace {

struct KeyboardCall {
  std::uint8_t function;
  std::uint8_t flags;
};
// The handler is a plain function with no object to write to, so its calls collect at namespace
// scope; SetUp empties the list before each test.
std::vector<KeyboardCall> keyboard_calls;

void RecordKeyboardCall(Registers& registers) {
  // Reading the flags byte during the call captures what was stored just before it, including
  // states that are overwritten a moment later.
  keyboard_calls.push_back({registers.ah(), PeekByte(kBiosDataSegment, kBiosKeyboardFlags)});
}

class ShareMode : public testing::Test {
 protected:
  void SetUp() override {
    HostSettings settings;
    settings.screen = ScreenPresentation::kOff;
    StartEmulatedPc(settings);
    keyboard_calls.clear();
  }
};

TEST_F(ShareMode, ReadWriteAccessWithTheChosenSharing) {
  struct Case {
    bool read, write;
    std::uint8_t mode;
  };
  // The low digit stays 2 for read and write access; the high digit is the DOS sharing mode: 4
  // denies nothing, 2 denies writing, 3 denies reading, 1 denies both.
  const Case cases[] = {
      {true, true, 0x42}, {true, false, 0x22}, {false, true, 0x32}, {false, false, 0x12}};
  for (const Case& c : cases) {
    SetShareMode(c.read, c.write);
    EXPECT_EQ(FileMode, c.mode) << c.read << c.write;
  }
}

TEST_F(ShareMode, KeyboardFlagsChangeOnlyTheMaskAndCallTheBios) {
  SetIntVec(0x16, RecordKeyboardCall);
  // Setting 10h turns 83h into 93h, then clearing 01h gives 92h; bits 80h and 02h must survive
  // both calls.
  PokeByte(kBiosDataSegment, kBiosKeyboardFlags, 0x83);
  SetKeyboardFlags(0x10);
  ClearKeyboardFlags(0x01);
  ASSERT_EQ(keyboard_calls.size(), 2u);
  EXPECT_EQ(keyboard_calls[0].function, 0x01);
  EXPECT_EQ(keyboard_calls[0].flags, 0x93);
  EXPECT_EQ(keyboard_calls[1].function, 0x01);
  EXPECT_EQ(keyboard_calls[1].flags, 0x92);
}

TEST_F(ShareMode, FlashLightsScrollCapsNumAndLeavesThemOff) {
  SetIntVec(0x16, RecordKeyboardCall);
  // The starting states are no lock on, Num alone, all three locks, and all three with both shift
  // keys held.
  for (std::uint8_t before : {0x00, 0x20, 0x70, 0x73}) {
    keyboard_calls.clear();
    PokeByte(kBiosDataSegment, kBiosKeyboardFlags, before);
    FlashKeyboardLeds(0);
    std::uint8_t rest = before & 0x8F;  // shift keys and insert state stay
    std::uint8_t num = before & 0x20;
    // For 73h, rest is 03h and num is 20h, so the six calls see 73h, 63h, 63h, 23h, 23h and 03h.
    const std::uint8_t expected[] = {
        static_cast<std::uint8_t>(before | 0x10),     static_cast<std::uint8_t>(before & ~0x10),
        static_cast<std::uint8_t>(rest | num | 0x40), static_cast<std::uint8_t>(rest | num),
        static_cast<std::uint8_t>(rest | 0x20),       rest};
    ASSERT_EQ(keyboard_calls.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(keyboard_calls[i].flags, expected[i])
          << "flags before " << int(before) << ", call " << i;
      EXPECT_EQ(keyboard_calls[i].function, 0x01);
    }
    EXPECT_EQ(PeekByte(kBiosDataSegment, kBiosKeyboardFlags), rest);
  }
}

}  // namespace
