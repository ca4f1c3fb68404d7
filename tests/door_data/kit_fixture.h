// In-process fixture of the door kit tests: a fresh emulated PC whose drive C
// is a scratch directory, the kit's values and record copies cleared.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/dos_services.h"
#include "platform/runtime.h"
#include "platform/screen/screen.h"
#include "platform/settings/host_settings.h"
#include "port/port_interface.h"
#include "test_support.h"

namespace door_test {

class KitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    HostSettings settings;
    settings.screen = ScreenPresentation::kOff;
    settings.drive_roots[2] = drive_c_.path();
    StartEmulatedPc(settings);
    saved_ops_ = PortOps;
    Kit = KitRunValues{};
    Kit.HomeDir = "C:\\PCE\\";
    DoorCopy = DoorRecord{};
    NodeConfigCopy = NodeConfig{};
    ConferenceCopy = ConferenceRecord{};
    SetCommandLine("/bbs/doors/mossgate", {"TOP10"});
    SetClock(10, 59);
  }
  void TearDown() override {
    PortOps = saved_ops_;
    Kit = KitRunValues{};
    FileMode = kDefaultFileMode;
  }

  // The emulated clock at the given time of 22 December 2026, running on.
  static void SetClock(int hour, int minute, int second = 0) {
    StartEmulatedClock(test_support::LocalSeconds(2026, 12, 22, hour, minute, second));
  }

  std::string HomeFile(const std::string& name) const { return drive_c_.File("PCE/" + name); }
  void PutHome(const std::string& name, const std::string& bytes) const {
    drive_c_.Write("PCE/" + name, bytes);
  }
  std::string ReadHome(const std::string& name) const { return drive_c_.Read("PCE/" + name); }

  static std::string Row(int row) {
    std::string text;
    for (int column = 1; column <= kScreenColumns; ++column)
      text.push_back(static_cast<char>(ScreenCellAt(column, row).ch));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
  }

  test_support::ScratchDir drive_c_;
  PortOperationTable saved_ops_{};
};

}  // namespace door_test
