// The two bulletins of the ten most frequent callers: OutputBaseName + ".ASC"
// in plain text, and OutputBaseName + ".ANS" with the codes of MOSSGATE.CFG.
#pragma once

#include <array>
#include <string_view>

#include "platform/dos/counted_string.h"

inline constexpr std::size_t kBulletinEntries = 10;
// Room of each code of MOSSGATE.CFG.
inline constexpr std::size_t kColourCodeLength = 3;

// The bulletin's fixed lines, 77 characters each.
extern const std::array<std::string_view, 4> BulletinLogo;
inline constexpr std::string_view kBulletinTitle =
    "   =================[ TOP 10 CALLER ON THiS FABULOUS BOARD ]================ ";
inline constexpr std::string_view kBulletinHeading =
    "   ==[ NAME ]=====================[ LOCATiON ]===================[ CALLS ]== ";
inline constexpr std::string_view kBulletinFooter =
    "   =============================================================[ KORVAX ]== ";

// The five codes of MOSSGATE.CFG, in the order they are read. The program
// writes them into the colour bulletin as they stand; the BBS interprets them.
struct ColourCodes {
  CountedString FrameColour;
  CountedString LogoColour;
  CountedString ListColour;
  CountedString LabelColour;
  CountedString OpeningCode;
};

// Reads the five codes from .\MOSSGATE.CFG; a file that cannot be opened or
// read ends the run through a run-time error.
ColourCodes ReadColourCodes();
// Pads Name and Location of entries 1 to 10 in place to 25 characters.
void PadBulletinEntries();
// Entry line k (from 1): name in column 8, location in column 37, calls in 69.
CountedString BulletinEntryLine(std::size_t k);

void WriteAsciiBulletin();
void WriteAnsiBulletin();
