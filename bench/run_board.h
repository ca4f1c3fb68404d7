// The board the whole-run benchmarks start the built program on: 300
// callers in USERS.DAT, node 0's drop record naming the FOSSIL driver on
// COM1 for a door run or a caller at the keyboard, and MOSSGATE.CFG, in a
// fresh directory below /tmp that is drive C.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bbs_fixture.h"

namespace run_board {

inline void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::filesystem::path MakeBoard(bool door) {
  char name[] = "/tmp/mossgate-board-XXXXXX";
  const std::filesystem::path root = mkdtemp(name);
  std::vector<test_support::TestUser> users;
  for (int i = 0; i < 300; ++i) {
    users.push_back({"CALLER " + std::to_string(i), "TOWN " + std::to_string(i % 40),
                     static_cast<std::uint16_t>(i * 7 % 500)});
  }
  Write(root / "BBS/USERS.DAT", test_support::UserFileBytes(users));
  Write(root / "PCE/EXPRESS.CF0", test_support::NodeConfiguration().bytes);
  Write(root / "PCE/PCEDOOR.DA0",
        test_support::DropRecord(!door, 30, true).Byte(test_support::kComDriverOffset, 3).bytes);
  Write(root / "WORK/MOSSGATE.CFG", "|09|11|07|14|40\r\n");
  return root;
}

}  // namespace run_board
