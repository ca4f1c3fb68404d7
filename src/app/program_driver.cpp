// The program's entry: brings the port layer and the door kit up in their
// fixed order, shows the banner, runs the bulletin generator and halts.
#include "app/program_driver.h"

#include "app/bulletin_files.h"
#include "app/user_file_scan.h"
#include "console/ansi_console.h"
#include "console/share_mode.h"
#include "door/door_startup.h"
#include "door_data/kit_run_values.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/halt.h"
#include "platform/screen/screen.h"
#include "port/port_interface.h"

CountedString OutputBaseName;

namespace {

// Code page 437 box characters of the banner.
constexpr char kTopLeft = '\xDA';
constexpr char kTopRight = '\xBF';
constexpr char kBottomLeft = '\xC0';
constexpr char kBottomRight = '\xD9';
constexpr char kHorizontal = '\xC4';
constexpr char kVertical = '\xB3';

// Fifteen characters in the banner's notice field.
constexpr std::string_view kBannerNotice = "TOP-10 BULLETIN";
static_assert(kBannerNotice.size() == 15);

constexpr std::uint16_t kLedFlashMilliseconds = 200;

CountedString Repeat(std::size_t count, char ch) {
  return CountedString(count, ch);
}

void ShowBanner() {
  for (int n = 1; n <= 4; ++n) ScreenWriteLine(BannerLine(n));
  ScreenWriteLine();
}

[[noreturn]] void MissingBaseName() {
  ScreenWriteLine(" USAGE: MOSSGATE.EXE [FiLENAME]  (NO EXTENSION)");
  ScreenWriteLine();
  ScreenWriteLine(" No filename specified...Exiting with errorlevel: 1");
  Halt(1);
}

}  // namespace

CountedString BannerLine(int n) {
  switch (n) {
    case 1:
      return Repeat(37, ' ') + Repeat(6, '_');
    case 2:
      return kTopLeft + Repeat(36, kHorizontal) + "\\    /" + Repeat(35, kHorizontal) + kTopRight;
    case 3:
      return kVertical + CountedString("  MOSSGATE v1.0") + Repeat(22, ' ') + "\\  /" +
             Repeat(20, ' ') + CountedString(kBannerNotice) + ' ' + kVertical;
    default:
      return kBottomLeft + Repeat(38, kHorizontal) + "\\/" + Repeat(37, kHorizontal) + kBottomRight;
  }
}

void ProgramMain() {
  ConsoleReset();
  // Heap requests of the port drivers report failure as a result
  // (AllocateBlock), so no heap-error hook needs installing here.
  StartPortLayer();
  Kit = KitRunValues{};
  Kit.FirstSwitchParameter = 2;  // parameter 1 is the file name, never a switch
  DoorStartup();
  ShowBanner();
  OutputBaseName = ParamStr(1);
  CutTo(OutputBaseName, kMaxCountedString);
  if (OutputBaseName.empty()) MissingBaseName();
  ClearCallerTable();
  ScanUserFile();
  WriteAsciiBulletin();
  WriteAnsiBulletin();
  FlashKeyboardLeds(kLedFlashMilliseconds);
  Halt(0);
}
