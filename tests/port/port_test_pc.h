// The emulated PC of the in-process port tests, brought up with the given
// machine model and resident FOSSIL setting; the screen is off.
#pragma once

#include "platform/lines/serial_attachment.h"
#include "platform/runtime.h"
#include "platform/settings/host_settings.h"

namespace port_test {

inline void StartPc(bool fossil = true, MachineModel machine = MachineModel::kAt,
                    std::optional<std::int64_t> clock_start = std::nullopt) {
  for (int i = 0; i < 8; ++i) SetComAttachment(i, nullptr);
  HostSettings settings;
  settings.screen = ScreenPresentation::kOff;
  settings.fossil = fossil;
  settings.machine = machine;
  settings.clock_start = clock_start;
  StartEmulatedPc(settings);
}

}  // namespace port_test
