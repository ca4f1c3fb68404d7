// Reading a Linux console font (PSF version 1 or 2, as the distribution ships
// them, gzip-compressed) and picking the CP437 glyphs out of it by the
// Unicode character each glyph stands for.
#include "platform/screen/console_font.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/host/cp437.h"

namespace {

// Console fonts are a few kilobytes; anything far larger is no font.
constexpr std::size_t kMostFontBytes = 4 << 20;

constexpr std::uint8_t kPsf1Magic[2] = {0x36, 0x04};
constexpr std::uint8_t kPsf1Has512 = 0x01;
constexpr std::uint8_t kPsf1HasTable = 0x02;
constexpr std::size_t kPsf1HeaderSize = 4;
// In a PSF1 table this 16-bit value ends one glyph's list of characters; kPsf1Sequence opens the
// sequences of combined characters, which run until that end.
constexpr std::uint16_t kPsf1Separator = 0xFFFF;
constexpr std::uint16_t kPsf1Sequence = 0xFFFE;

constexpr std::uint8_t kPsf2Magic[4] = {0x72, 0xB5, 0x4A, 0x86};
constexpr std::uint32_t kPsf2HasTable = 0x01;
constexpr std::size_t kPsf2HeaderSize = 32;
// FFh and FEh never occur in UTF-8, so they can mark ends and sequences among the encoded
// characters.
constexpr std::uint8_t kPsf2Separator = 0xFF;
constexpr std::uint8_t kPsf2Sequence = 0xFE;

// gzread passes a file that is not compressed through unchanged, so both forms take this path.
bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // One byte over the limit, so that a file that is too large shows itself by filling the buffer;
  // got counts bytes after decompression.
  bytes.resize(kMostFontBytes + 1);
  const int got = gzread(file, bytes.data(), static_cast<unsigned>(bytes.size()));
  gzclose(file);
  if (got < 0 || static_cast<std::size_t>(got) > kMostFontBytes) return false;
  bytes.resize(static_cast<std::size_t>(got));
  return true;
}

std::uint32_t Le32(const std::uint8_t* p) {
  // The top byte is widened first: as an int, a value of 80h or more shifted by 24 would reach the
  // sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The font's layout once its header is read.
struct PsfLayout {
  std::size_t glyph_count = 0;
  std::size_t glyph_bytes = 0;
  // Offset in the file of glyph 0; the glyphs follow one another without gaps, and the Unicode
  // table comes right after the last.
  std::size_t glyphs_at = 0;
  int width = 0;
  int height = 0;
  bool has_table = false;
  bool wide_table = false;  // PSF2: UTF-8 entries; PSF1: 16-bit ones
};

bool ReadHeader(const std::vector<std::uint8_t>& f, PsfLayout& psf) {
  if (f.size() >= kPsf1HeaderSize && std::memcmp(f.data(), kPsf1Magic, 2) == 0) {
    psf.glyph_count = (f[2] & kPsf1Has512) ? 512 : 256;
    // The one byte is both size and height, since a row 8 pixels wide takes one byte.
    psf.glyph_bytes = f[3];
    psf.glyphs_at = kPsf1HeaderSize;
    psf.width = 8;
    psf.height = f[3];
    psf.has_table = (f[2] & kPsf1HasTable) != 0;
    return true;
  }
  if (f.size() >= kPsf2HeaderSize && std::memcmp(f.data(), kPsf2Magic, 4) == 0) {
    const std::uint32_t header_size = Le32(&f[8]);
    psf.has_table = (Le32(&f[12]) & kPsf2HasTable) != 0;
    psf.glyph_count = Le32(&f[16]);
    psf.glyph_bytes = Le32(&f[20]);
    psf.height = static_cast<int>(Le32(&f[24]) & 0xFFFF);
    psf.width = static_cast<int>(Le32(&f[28]) & 0xFFFF);
    psf.glyphs_at = header_size;
    psf.wide_table = true;
    // Bounding the count by the file's size, at most 2^22, keeps its product with a 32-bit glyph
    // size below 2^54 when the caller computes the table's offset.
    return header_size >= kPsf2HeaderSize && psf.glyph_count <= f.size();
  }
  return false;
}

// The Unicode characters of each glyph in turn: calls found(glyph, code)
// for each single character (sequences of combined characters left out).
// False when the table ends before its last glyph.
template <typename Found>
bool ReadTable(const std::vector<std::uint8_t>& f, std::size_t at, const PsfLayout& psf,
               Found&& found) {
  for (std::size_t glyph = 0; glyph < psf.glyph_count; ++glyph) {
    // Starts afresh for each glyph: once a sequence opens, the rest of that glyph's entries are
    // passed over.
    bool in_sequence = false;
    for (;;) {
      if (psf.wide_table) {
        if (at >= f.size()) return false;
        const std::uint8_t lead = f[at];
        if (lead == kPsf2Separator) {
          ++at;
          break;
        }
        if (lead == kPsf2Sequence) {
          in_sequence = true;
          ++at;
          continue;
        }
        // One UTF-8 character; a malformed one is skipped a byte at a time.
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // Strips the length bits from the lead byte; the loop below adds six bits per following
        // byte. E2 96 88 has length 3: 2, then 96h, then 2588h.
        char32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
        if (at + length > f.size()) return false;
        for (std::size_t k = 1; k < length; ++k) code = code << 6 | (f[at + k] & 0x3F);
        at += length;
        if (!in_sequence) found(glyph, code);
      } else {
        if (at + 2 > f.size()) return false;
        const std::uint16_t code = static_cast<std::uint16_t>(f[at] | f[at + 1] << 8);
        at += 2;
        // Tested before the sequence mark, so the separator ends the glyph inside a sequence too.
        if (code == kPsf1Separator) break;
        if (code == kPsf1Sequence) in_sequence = true;
        if (!in_sequence) found(glyph, code);
      }
    }
  }
  return true;
}

}  // namespace

bool LoadConsoleFont(const std::string& path, ConsoleFont& font, std::string& problem) {
  std::vector<std::uint8_t> f;
  if (!ReadWhole(path, f)) {
    problem = "cannot read " + path;
    return false;
  }
  PsfLayout psf;
  if (!ReadHeader(f, psf)) {
    problem = path + " is no PSF console font";
    return false;
  }
  // A PSF1 font of 256 glyphs of 16 bytes has its table at 4 + 4096 = 4100. With this offset
  // inside the file, every glyph copied below is too.
  const std::size_t table_at = psf.glyphs_at + psf.glyph_count * psf.glyph_bytes;
  if (psf.width != kGlyphWidth || psf.height != kGlyphHeight ||
      psf.glyph_bytes != static_cast<std::size_t>(kGlyphHeight) || !psf.has_table ||
      table_at > f.size()) {
    problem = path + " is no 8 x 16 font with a Unicode table";
    return false;
  }
  std::array<bool, 256> have{};
  const bool whole = ReadTable(f, table_at, psf, [&](std::size_t glyph, char32_t code) {
    for (int ch = 0; ch < 256; ++ch) {
      // The first glyph listed for a character wins; a later one does not replace it.
      if (have[ch] || Cp437Glyph(static_cast<std::uint8_t>(ch)) != code) continue;
      std::memcpy(font.glyphs[ch].data(), &f[psf.glyphs_at + glyph * psf.glyph_bytes],
                  kGlyphHeight);
      have[ch] = true;
    }
  });
  // A cut table fails the load even if all 256 glyphs were found; font may then be partly filled.
  if (!whole) {
    problem = path + ": the Unicode table ends early";
    return false;
  }
  for (int ch = 0; ch < 256; ++ch) {
    if (have[ch]) continue;
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(Cp437Glyph(ch)));
    problem = path + " has no glyph for " + code;
    return false;
  }
  return true;
}
