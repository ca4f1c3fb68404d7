// The plain and the colour bulletin of the ten most frequent callers, written
// as CR LF text files for the BBS to display; neither ends with Ctrl-Z.
#include "app/bulletin_files.h"

#include "app/program_driver.h"
#include "app/user_file_scan.h"
#include "console/text_format.h"
#include "platform/dos/dos_file.h"
#include "platform/dos/halt.h"

// Both writers pad the first ten caller table entries in place and format them through one shared
// line builder, so the table has to be filled and OutputBaseName set before either runs. The plain
// writer emits fixed text; the colour writer first reads its codes from the configuration file,
// then splices them into the same layout. File results go through CheckIo, so a failed open, read,
// write or close ends the run.
const std::array<std::string_view, 4> BulletinLogo = {
    "             __  __    ___    ___   ___    ___     _     _____   ___         ",
    "            |  \\/  |  / _ \\  / __| / __|  / __|   /_\\   |_   _| | __|        ",
    "            | |\\/| | | (_) | \\__ \\ \\__ \\ | (_ |  / _ \\    | |   | _|         ",
    "            |_|  |_|  \\___/  |___/ |___/  \\___| /_/ \\_\\   |_|   |___|        ",
};

namespace {

constexpr std::string_view kColourConfigPath = ".\\MOSSGATE.CFG";
constexpr char kFormFeed = '\f';

void PadTo25(CountedString& text) {
  // resize cuts as well as pads, so the result is exactly 25 characters: "NO ENTRY" gains 17
  // blanks.
  text.resize(kCallerTextLength, ' ');
}

void WriteLine(TextFile& file, std::string_view text) {
  CheckIo(WriteTextLine(file, text));
}

CountedString ReadCode(TextFile& file) {
  CountedString code;
  CheckIo(ReadTextField(file, kColourCodeLength, code));
  return code;
}

}  // namespace

// Both writers call this; a second pass changes nothing, so their order does not matter.
void PadBulletinEntries() {
  for (std::size_t k = 0; k < kBulletinEntries; ++k) PadTo25(CallerTable[k].Name);
  for (std::size_t k = 0; k < kBulletinEntries; ++k) PadTo25(CallerTable[k].Location);
}

CountedString BulletinEntryLine(std::size_t k) {
  // k must be 1 or more, since 0 would wrap the index. The columns hold only for padded entries: 7
  // + 25 + 4 + 25 + 7 = 68 characters precede the count.
  const CallerEntry& entry = CallerTable[k - 1];
  return "       " + entry.Name + "    " + entry.Location + "       " +
         NumberToText(entry.Calls, 0);
}

void WriteAsciiBulletin() {
  PadBulletinEntries();
  TextFile file;
  CheckIo(CreateTextForOutput(file, OutputBaseName + ".ASC"));
  // The length is given because a single char has no terminating zero.
  WriteLine(file, std::string_view(&kFormFeed, 1));
  for (std::string_view line : BulletinLogo) WriteLine(file, line);
  WriteLine(file, kBulletinTitle);
  WriteLine(file, kBulletinHeading);
  WriteLine(file, " ");
  for (std::size_t k = 1; k <= kBulletinEntries; ++k) WriteLine(file, BulletinEntryLine(k));
  WriteLine(file, " ");
  WriteLine(file, kBulletinFooter);
  CheckIo(CloseTextFile(file));
}

ColourCodes ReadColourCodes() {
  TextFile file;
  CheckIo(OpenTextForInput(file, kColourConfigPath));
  ColourCodes codes;
  codes.FrameColour = ReadCode(file);
  codes.LogoColour = ReadCode(file);
  codes.ListColour = ReadCode(file);
  codes.LabelColour = ReadCode(file);
  codes.OpeningCode = ReadCode(file);
  CheckIo(CloseTextFile(file));
  return codes;
}

void WriteAnsiBulletin() {
  // Read before the output is created, so a missing configuration file ends the run without
  // touching the .ANS file.
  const ColourCodes codes = ReadColourCodes();
  const CountedString& frame = codes.FrameColour;
  const CountedString& label = codes.LabelColour;
  PadBulletinEntries();
  TextFile file;
  CheckIo(CreateTextForOutput(file, OutputBaseName + ".ANS"));
  WriteLine(file, codes.OpeningCode);
  for (std::string_view line : BulletinLogo)
    WriteLine(file, codes.LogoColour + CountedString(line));
  // The visible text repeats kBulletinTitle, kBulletinHeading and kBulletinFooter piece by piece,
  // so a layout change has to be made in both places.
  WriteLine(file, frame + "   =================[" + label +
                      " TOP 10 CALLER ON THiS FABULOUS BOARD " + frame + "]================ ");
  WriteLine(file, "   ==[" + label + " NAME " + frame + "]=====================[ " + label +
                      "LOCATiON " + frame + "]===================[ " + label + "CALLS " + frame +
                      "]== ");
  WriteLine(file, " ");
  // Only entry 1 carries the list code; entries 2 to 10 rely on it staying in force.
  WriteLine(file, codes.ListColour + BulletinEntryLine(1));
  for (std::size_t k = 2; k <= kBulletinEntries; ++k) WriteLine(file, BulletinEntryLine(k));
  WriteLine(file, " ");
  WriteLine(file, frame + "   =============================================================[ " +
                      label + "KORVAX " + frame + "]== ");
  CheckIo(CloseTextFile(file));
}
