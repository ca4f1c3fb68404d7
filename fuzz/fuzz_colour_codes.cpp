// Fuzz target: the colour codes of MOSSGATE.CFG and the colour bulletin made
// with them. The input is the file. The five codes must be the file's first
// characters in pieces of three, ending at CR, Ctrl-Z or the end of the file;
// the bulletin must be the one those codes give, line for line.
//
// The target works in a scratch current directory (.\MOSSGATE.CFG is a
// relative name): give libFuzzer absolute paths, as tools/run_fuzz.sh does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/app/app_test_support.h"
#include "app/bulletin_files.h"
#include "app/program_driver.h"
#include "app/user_file_scan.h"
#include "fuzz_support.h"
#include "platform/runtime.h"

namespace {

using fuzz::Check;

const std::vector<app_test::ExpectedEntry> kEntries = {
    {"ALEXANDRA BELLWEATHER-KOX", "PORT WENDELL, NOVA SCOTIA", 65535},
    {"ANN", "OSLO", 12},
};

// The codes as a counted-string read of three characters each takes them.
std::vector<std::string> ExpectedCodes(const std::string& file) {
  std::string line = file.substr(0, file.find_first_of("\r\x1a"));
  line.resize(std::min<std::size_t>(line.size(), 5 * kColourCodeLength));
  std::vector<std::string> codes;
  for (std::size_t i = 0; i < 5; ++i)
    codes.push_back(i * kColourCodeLength < line.size() ? line.substr(i * kColourCodeLength, 3)
                                                        : "");
  return codes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::WriteSeedsIfAsked({
      "<F><L><I><B><O>\r\nignored\r\n",
      "\x1b[1\x1b[3\x1b[0\x1b[5\f\r\n",
      "AB\r\nCDEFG",
      "12345\x1a"
      "6789",
      "",
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  app_test::TestPc& pc = app_test::Pc();
  const std::string file(reinterpret_cast<const char*>(data), size);
  pc.work.Write("MOSSGATE.CFG", file);
  OutputBaseName = "TOP10";

  ColourCodes codes;
  const int read_status = RunHalting([&] { codes = ReadColourCodes(); });
  const std::vector<std::string> expected = ExpectedCodes(file);
  Check(read_status == 0, "any MOSSGATE.CFG that opens is read");
  Check(codes.FrameColour == expected[0] && codes.LogoColour == expected[1] &&
            codes.ListColour == expected[2] && codes.LabelColour == expected[3] &&
            codes.OpeningCode == expected[4],
        "the codes are the first line's characters, three each");

  ClearCallerTable();
  for (const app_test::ExpectedEntry& e : kEntries) RankCallers({e.name, e.location, e.calls});
  const int write_status = RunHalting([] { WriteAnsiBulletin(); });
  Check(write_status == 0, "the colour bulletin is written");
  Check(pc.work.Read("TOP10.ANS") == app_test::ExpectedAnsi(kEntries, expected[0], expected[1],
                                                            expected[2], expected[3], expected[4]),
        "the colour bulletin carries the codes where they belong");
  return 0;
}
