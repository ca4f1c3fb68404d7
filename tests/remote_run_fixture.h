// The BBS node the remote-run tests start the built door on, as a BBS does:
// drive C a scratch directory whose PCE folder holds node 0's drop record
// and configuration, the current directory C:\WORK with MOSSGATE.CFG, COM1
// attached as the test says and the port driver named in the drop record.
#pragma once

#include <filesystem>
#include <string>

#include "bbs_fixture.h"
#include "test_support.h"

namespace test_support {

// The drop record's port driver byte for each driver.
inline constexpr int kFossilDriver = 3;
inline constexpr int kUartDriver = 0;

struct RemoteNode {
  ScratchDir c;

  RemoteNode() { Make(kFossilDriver); }

  // The node afresh: everything the test left in drive C is gone.
  void Make(int driver, bool ansi = true) {
    for (const auto& entry : std::filesystem::directory_iterator(c.path()))
      std::filesystem::remove_all(entry.path());
    c.Write("WORK/MOSSGATE.CFG", "|07\r\n|14\r\n|15\r\n|11\r\n|00\r\n");
    c.Write("PCE/EXPRESS.CF0", NodeConfiguration().bytes);
    Drop(driver, ansi);
  }
  // The drop record naming the driver, the caller with or without ANSI.
  void Drop(int driver, bool ansi = true) const {
    c.Write("PCE/PCEDOOR.DA0", DropRecord(false, 30, ansi).Byte(kComDriverOffset, driver).bytes);
  }
  // `TOP10` on this node with COM1 attached to com1 (unset when empty), the
  // resident FOSSIL on for the FOSSIL driver and off for the UART driver.
  RunOptions Options(const std::string& com1, int driver = kFossilDriver) const {
    RunOptions options;
    options.args = {"TOP10"};
    options.env = {{"MOSSGATE_DRIVE_C", c.path()},
                   {"PCEXPRESS", "C:\\PCE"},
                   {"MOSSGATE_FOSSIL", driver == kFossilDriver ? "on" : "off"}};
    if (!com1.empty()) options.env["MOSSGATE_COM1"] = com1;
    options.cwd = c.path() + "/WORK";
    return options;
  }
};

}  // namespace test_support
