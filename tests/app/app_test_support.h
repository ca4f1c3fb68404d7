// Fixtures of the bulletin generator's tests: the bulletins as they must come
// out, and an emulated PC whose drive C is a scratch directory for the
// in-process tests. The BBS's records come from bbs_fixture.h.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/bulletin_files.h"
#include "app/user_file_scan.h"
#include "bbs_fixture.h"
#include "platform/runtime.h"
#include "platform/settings/host_settings.h"
#include "test_support.h"

namespace app_test {

struct ExpectedEntry {
  std::string name;
  std::string location;
  std::int32_t calls;
};

inline std::string Pad25(std::string text) {
  text.resize(25, ' ');
  return text;
}

// The ten entry lines of a bulletin for the given leading entries.
inline std::vector<std::string> ExpectedEntryLines(const std::vector<ExpectedEntry>& entries) {
  std::vector<std::string> lines;
  for (std::size_t k = 0; k < 10; ++k) {
    ExpectedEntry e = k < entries.size() ? entries[k] : ExpectedEntry{"NO ENTRY", "NO ENTRY", 0};
    lines.push_back("       " + Pad25(e.name) + "    " + Pad25(e.location) + "       " +
                    std::to_string(e.calls));
  }
  return lines;
}

inline std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

inline std::vector<std::string> ExpectedAsciiLines(const std::vector<ExpectedEntry>& entries) {
  std::vector<std::string> lines{"\f"};
  for (auto line : BulletinLogo) lines.emplace_back(line);
  lines.push_back("   =================[ TOP 10 CALLER ON THiS FABULOUS BOARD ]================ ");
  lines.push_back("   ==[ NAME ]=====================[ LOCATiON ]===================[ CALLS ]== ");
  lines.push_back(" ");
  for (auto& line : ExpectedEntryLines(entries)) lines.push_back(line);
  lines.push_back(" ");
  lines.push_back("   =============================================================[ KORVAX ]== ");
  return lines;
}

inline std::string ExpectedAscii(const std::vector<ExpectedEntry>& entries) {
  return JoinCrLf(ExpectedAsciiLines(entries));
}

// The colour bulletin for codes given in the order of MOSSGATE.CFG.
inline std::string ExpectedAnsi(const std::vector<ExpectedEntry>& entries, const std::string& frame,
                                const std::string& logo, const std::string& list,
                                const std::string& label, const std::string& opening) {
  std::vector<std::string> lines{opening};
  for (auto line : BulletinLogo) lines.push_back(logo + std::string(line));
  lines.push_back(frame + "   =================[" + label +
                  " TOP 10 CALLER ON THiS FABULOUS BOARD " + frame + "]================ ");
  lines.push_back("   ==[" + label + " NAME " + frame + "]=====================[ " + label +
                  "LOCATiON " + frame + "]===================[ " + label + "CALLS " + frame +
                  "]== ");
  lines.push_back(" ");
  std::vector<std::string> entry_lines = ExpectedEntryLines(entries);
  entry_lines[0] = list + entry_lines[0];
  for (auto& line : entry_lines) lines.push_back(line);
  lines.push_back(" ");
  lines.push_back(frame + "   =============================================================[ " +
                  label + "KORVAX " + frame + "]== ");
  return JoinCrLf(lines);
}

// The emulated PC of an in-process test: drive C is a scratch directory kept
// for the whole test process (the PC is brought up once), and the host's
// current directory is a scratch directory too, for the relative names.
struct TestPc {
  test_support::ScratchDir drive_c;
  test_support::ScratchDir work;

  TestPc() {
    HostSettings settings;
    settings.drive_roots[2] = drive_c.path();
    settings.screen = ScreenPresentation::kOff;
    StartEmulatedPc(settings);
    if (chdir(work.path().c_str()) != 0) std::abort();
  }
};

inline TestPc& Pc() {
  static TestPc pc;
  return pc;
}

}  // namespace app_test
