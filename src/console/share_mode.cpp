// The DOS open mode for the BBS's shared files, and the end-of-run flourish
// of the keyboard lock lights through the BIOS keyboard flags.
#include "console/share_mode.h"

#include "platform/dos/dos_file.h"
#include "platform/dos/dos_services.h"
#include "platform/pc/bios_interface.h"
#include "platform/pc/machine.h"

namespace {

// The BIOS sets the lights from the flags byte on its next keyboard call;
// asking whether a key is waiting is the harmless call that makes it do so.
void UpdateKeyboardLights() {
  Registers registers;
  registers.set_ah(kCheckKeystroke);
  Intr(kIntKeyboard, registers);
}

void FlashOne(std::uint8_t mask, std::uint16_t milliseconds) {
  SetKeyboardFlags(mask);
  Delay(milliseconds);
  ClearKeyboardFlags(mask);
}

}  // namespace

void SetShareMode(bool others_may_read, bool others_may_write) {
  std::uint8_t sharing;
  if (others_may_read)
    sharing = others_may_write ? kShareDenyNone : kShareDenyWrite;
  else
    sharing = others_may_write ? kShareDenyRead : kShareDenyAll;
  FileMode = DosOpenMode(kAccessReadWrite, sharing);
}

void SetKeyboardFlags(std::uint8_t mask) {
  PokeByte(kBiosDataSegment, kBiosKeyboardFlags,
           PeekByte(kBiosDataSegment, kBiosKeyboardFlags) | mask);
  UpdateKeyboardLights();
}

void ClearKeyboardFlags(std::uint8_t mask) {
  PokeByte(kBiosDataSegment, kBiosKeyboardFlags,
           PeekByte(kBiosDataSegment, kBiosKeyboardFlags) & static_cast<std::uint8_t>(~mask));
  UpdateKeyboardLights();
}

void FlashKeyboardLeds(std::uint16_t milliseconds) {
  FlashOne(kFlagScrollLock, milliseconds);
  FlashOne(kFlagCapsLock, milliseconds);
  FlashOne(kFlagNumLock, milliseconds);
}
