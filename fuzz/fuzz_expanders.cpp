// Fuzz target: the three code expanders of the caller text path in their
// order (pipe codes, @-macros, @-colour codes) on fuzzed text, with fuzzed
// drop record and node configuration bytes behind the macros.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "caller_text/at_colours.h"
#include "caller_text/macros.h"
#include "caller_text/pipe_codes.h"
#include "door_data/bbs_records.h"
#include "door_data/kit_run_values.h"
#include "platform/runtime.h"
#include "platform/settings/host_settings.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

// A home directory with CONFER.CFG of 201 conferences (every number the
// lookup accepts) and BBS.DAT, so that the macros read real files.
void MakeHomeDir() {
  char dir[] = "/tmp/mossgate-fuzz-XXXXXX";
  if (mkdtemp(dir) == nullptr) __builtin_trap();
  std::string conferences;
  for (int n = 0; n <= 200; ++n) {
    std::string record(kConferenceRecordSize, '\0');
    const std::string name = n % 7 == 0 ? "@CONFNAME@" : "Conf " + std::to_string(n);
    record[0] = static_cast<char>(name.size());
    record.replace(1, name.size(), name);
    conferences += record;
  }
  WriteHostFile(std::string(dir) + "/CONFER.CFG", conferences);
  WriteHostFile(std::string(dir) + "/BBS.DAT", std::string(kBoardTotalsSize, '\x7f'));
  std::string home = std::string("C:") + dir + "/";
  for (char& c : home) {
    if (c == '/') c = '\\';
  }
  Kit.HomeDir = home;
}

// Record bytes from the fuzzer, placed where the named fields live.
void FillRecords(const std::uint8_t* data, std::size_t size) {
  DoorCopy = DoorRecord{};
  NodeConfigCopy = NodeConfig{};
  if (size == 0) return;
  for (std::size_t i = 0; i < DoorCopy.bytes.size(); ++i) DoorCopy.bytes[i] = data[i % size];
  // Board name, sysop, computer types, colours; the location at the end.
  for (std::size_t i = 501; i < 1964; ++i) NodeConfigCopy.bytes[i] = data[(i - 501) % size];
  for (std::size_t i = 5271; i < 5271 + 256; ++i) NodeConfigCopy.bytes[i] = data[i % size];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool started = [] {
    HostSettings settings;
    settings.screen = ScreenPresentation::kOff;
    StartEmulatedPc(settings);
    MakeHomeDir();
    return true;
  }();
  (void)started;
  if (size < 2) return 0;

  // Byte 0: the run flags; byte 1: the text length; then the text, then the
  // record bytes. The run stays local: "CLS@" then clears the local screen
  // only, as without a caller's port nothing may be sent.
  Kit.AnsiEnabled = (data[0] & 1) != 0;
  Kit.LocalMode = true;
  Kit.CarrierCheck = false;
  const std::size_t text_size = std::min<std::size_t>(data[1], size - 2);
  CountedString text(reinterpret_cast<const char*>(data + 2), text_size);
  FillRecords(data + 2 + text_size, size - 2 - text_size);

  ExpandPipeCodes(text);
  Check(text.size() <= kMaxCountedString);
  ExpandMacros(text);
  Check(text.size() <= kMaxCountedString);
  ExpandAtColours(text);
  Check(text.size() <= kMaxCountedString);
  return 0;
}
