// The PC BIOS as the program sees it: the model byte and configuration
// table of the machine presented, INT 15h (configuration, multitasker idle),
// INT 16h (keystrokes from the keyboard device; the console's lights follow
// the flags byte) and INT 2Fh (idle).
#include "platform/host/linux_console.h"
#include "platform/pc/bios_interface.h"
#include "platform/pc/devices.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"

namespace {

constexpr std::uint16_t kBiosSegment = 0xF000;
constexpr std::uint16_t kModelByteOffset = 0xFFFE;
// Where an AT BIOS keeps its system configuration table.
constexpr std::uint16_t kConfigTableOffset = 0xE6F5;

constexpr std::uint8_t kUnsupportedFunction = 0x86;

MachineModel machine_model = MachineModel::kAt;  // the machine presented

struct BiosModel {
  std::uint8_t model;
  std::uint8_t submodel;
  std::uint8_t revision;
  std::uint8_t features;   // feature byte 1 of the configuration table
  bool has_configuration;  // INT 15h AH=C0h exists (AT class and later)
};

BiosModel ModelOf(MachineModel machine) {
  switch (machine) {
    case MachineModel::kPc:
      return {0xFF, 0, 0, 0, false};
    case MachineModel::kXt:
      return {0xFE, 0, 0, 0, false};
    case MachineModel::kAt:
      return {0xFC, 0x01, 0x00, 0x70, true};
    // PS/2 Model 50: Micro Channel, cascaded 8259s, real-time clock.
    case MachineModel::kPs2:
      return {0xFC, 0x04, 0x00, 0xF2, true};
  }
  return {0xFC, 0x01, 0x00, 0x70, true};
}

// The console's lock lights as flag bits, and back.
std::uint8_t FlagsFromLights(const ConsoleLights& lights) {
  return static_cast<std::uint8_t>((lights.scroll_lock ? kFlagScrollLock : 0) |
                                   (lights.num_lock ? kFlagNumLock : 0) |
                                   (lights.caps_lock ? kFlagCapsLock : 0));
}

ConsoleLights LightsFromFlags(std::uint8_t flags) {
  return {(flags & kFlagScrollLock) != 0, (flags & kFlagNumLock) != 0,
          (flags & kFlagCapsLock) != 0};
}

void SystemServices(Registers& r) {
  if (r.ax == kMultitaskerIdle) {
    IdleWait();
    return;
  }
  if (r.ah() == kGetConfiguration) {
    if (ModelOf(machine_model).has_configuration) {
      r.es = kBiosSegment;
      r.bx = kConfigTableOffset;
      r.set_ah(0);
      r.carry = false;
      return;
    }
  }
  r.set_ah(kUnsupportedFunction);
  r.carry = true;
}

void KeyboardServices(Registers& r) {
  NoteDeviceLook();
  std::uint8_t flags = PeekByte(kBiosDataSegment, kBiosKeyboardFlags);
  if (r.ah() == kCheckKeystroke) {
    // The BIOS brings the lights in line with the flags whenever it looks
    // at the keyboard; no key is ever waiting.
    SetConsoleLights(LightsFromFlags(flags));
  } else if (r.ah() == kReadKeystroke) {
    // Waits for a key on the keyboard (scan code in AH, character in AL).
    r.ax = ReadKeystroke();
  } else if (r.ah() == kGetShiftFlags) {
    r.set_al(flags);
  }
}

void Multiplex(Registers& r) {
  if (r.ax == kReleaseTimeSlice) IdleWait();
}

}  // namespace

void InstallBios(MachineModel machine) {
  machine_model = machine;
  const BiosModel model = ModelOf(machine);
  PokeByte(kBiosSegment, kModelByteOffset, model.model);
  const std::uint8_t table[] = {
      8, 0, model.model, model.submodel, model.revision, model.features, 0, 0, 0, 0};
  for (std::uint16_t i = 0; i < sizeof table; ++i) {
    PokeByte(kBiosSegment, static_cast<std::uint16_t>(kConfigTableOffset + i), table[i]);
  }

  // The flags byte starts as the console's lights are, when there is one.
  const std::optional<ConsoleLights> lights = ConsoleLightsNow();
  PokeByte(kBiosDataSegment, kBiosKeyboardFlags, lights ? FlagsFromLights(*lights) : 0);

  SetIntVec(kIntSystemServices, SystemServices);
  SetIntVec(kIntKeyboard, KeyboardServices);
  SetIntVec(kIntMultiplex, Multiplex);
}
