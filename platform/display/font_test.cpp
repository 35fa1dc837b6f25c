#include "platform/display/font.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "tests/support/test_support.h"

namespace platform::display {
namespace {

Glyph filled(std::uint8_t row_bits) {
  Glyph g{};
  g.fill(row_bits);
  return g;
}

// A PSF1 font of 256 glyphs where glyph g has every row equal to g, with `table` appended.
std::string psf1(const std::string& table, unsigned mode = 0x02, unsigned height = 16) {
  std::string bytes = {'\x36', '\x04', static_cast<char>(mode), static_cast<char>(height)};
  for (int g = 0; g < 256; ++g) bytes.append(height, static_cast<char>(g));
  return bytes + table;
}

std::string u16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// The table: glyph 0x41 is both U+0041 and U+0391, then a combining sequence after 0xFFFE
// that names U+00C5; glyph 0xDB is U+2588; every other glyph has no code point.
std::string psf1_table() {
  std::string t;
  for (int g = 0; g < 256; ++g) {
    if (g == 0x41) t += u16(0x41) + u16(0x391) + u16(0xFFFE) + u16(0xC5) + u16(0x30A);
    if (g == 0xDB) t += u16(0x2588);
    t += u16(0xFFFF);
  }
  return t;
}

TEST(Psf, Version1MapsEveryCodePointOfAGlyphButNotItsSequences) {
  const GlyphsByCodePoint glyphs = parse_psf(psf1(psf1_table()));
  EXPECT_EQ(glyphs.size(), 3u);
  EXPECT_EQ(glyphs.at(U'A'), filled(0x41));
  EXPECT_EQ(glyphs.at(U'\u0391'), filled(0x41));
  EXPECT_EQ(glyphs.at(U'\u2588'), filled(0xDB));
  EXPECT_FALSE(glyphs.contains(U'\u00C5'));
}

std::string le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
  return s;
}

TEST(Psf, Version2ReadsItsUtf8Table) {
  std::string bytes = "\x72\xb5\x4a\x86";
  bytes += le32(0) + le32(32) + le32(1) + le32(2) + le32(16) + le32(16) + le32(8);
  bytes.append(16, '\x11');
  bytes.append(16, '\x22');
  bytes += "\xE2\x96\x8C\xFF";  // glyph 0: U+258C
  bytes += "b\xFE" "a\xCC\x8A\xFF";  // glyph 1: 'b', then a sequence
  const GlyphsByCodePoint glyphs = parse_psf(bytes);
  EXPECT_EQ(glyphs.size(), 2u);
  EXPECT_EQ(glyphs.at(U'\u258C'), filled(0x11));
  EXPECT_EQ(glyphs.at(U'b'), filled(0x22));
}

// A table entry in a form no UTF-8 reader may take stands for no character: the font is
// refused rather than a glyph given to a code point the bytes only look like.
TEST(Psf, Version2RefusesOverlongFormsAndSurrogates) {
  for (const char* entry : {"\xC1\x81", "\xE0\x81\x81", "\xF0\x80\x81\x81", "\xED\xA0\x80",
                            "\xF4\x90\x80\x80"}) {
    std::string bytes = "\x72\xb5\x4a\x86";
    bytes += le32(0) + le32(32) + le32(1) + le32(1) + le32(16) + le32(16) + le32(8);
    bytes.append(16, '\x11');
    bytes += std::string(entry) + "\xFF";
    EXPECT_THROW(parse_psf(bytes), std::runtime_error) << entry;
  }
}

TEST(Psf, RefusesWhatItCannotUse) {
  EXPECT_THROW(parse_psf("not a font at all, not at all, not at all"), std::runtime_error);
  EXPECT_THROW(parse_psf(psf1(psf1_table(), 0x00)), std::runtime_error);      // no table
  EXPECT_THROW(parse_psf(psf1(psf1_table(), 0x02, 8)), std::runtime_error);   // 8x8
  const std::string whole = psf1(psf1_table());
  EXPECT_THROW(parse_psf(whole.substr(0, whole.size() - 3)), std::runtime_error);  // cut short
  EXPECT_THROW(parse_psf(whole.substr(0, 100)), std::runtime_error);
}

TEST(UnifontHex, TakesOnlyWantedNarrowWellFormedGlyphs) {
  std::istringstream hex(
      "0041:00000000183C6666667E666666660000\n"
      "258C:F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F0\n"
      "4E00:0000000000000000000000000000000000000000000000000000000000000000\n"
      "2590:0F0F0F0F0F0F0F0F0F0F0F0F0F0F0F\n"
      "2591:GG888888888888888888888888888888\n"
      "garbage line\n");
  const GlyphsByCodePoint glyphs =
      parse_unifont_hex(hex, {U'\u258C', U'\u4E00', U'\u2590', U'\u2591'});
  ASSERT_EQ(glyphs.size(), 1u);
  EXPECT_EQ(glyphs.at(U'\u258C'), filled(0xF0));
}

TEST(PcFontAssembly, FallsBackAndNamesWhatNeitherHas) {
  GlyphsByCodePoint primary;
  GlyphsByCodePoint fallback;
  // Code 219 is U+2588, 221 U+258C, 65 'A'; give every code but 221 and 1 to the primary.
  for (char32_t c : missing_code_points({})) primary[c] = filled(0x01);
  primary.erase(U'\u258C');
  primary.erase(U'\u263A');
  primary[U'\u2588'] = filled(0xFF);
  fallback[U'\u258C'] = filled(0xF0);
  fallback[U'\u2588'] = filled(0x00);  // the primary's glyph wins
  EXPECT_THROW(
      {
        try {
          assemble_pc_font(primary, fallback);
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "no glyph for the PC characters 1");
          throw;
        }
      },
      std::runtime_error);
  fallback[U'\u263A'] = filled(0x3C);
  const PcFont font = assemble_pc_font(primary, fallback);
  EXPECT_EQ(font.glyphs[219], filled(0xFF));
  EXPECT_EQ(font.glyphs[221], filled(0xF0));
  EXPECT_EQ(font.glyphs[1], filled(0x3C));
  EXPECT_EQ(font.glyphs[0], Glyph{});
}

TEST(GzipFile, ReadsCompressedAndPlainFiles) {
  const test_support::ScratchDir scratch("font_test");
  const std::filesystem::path& dir = scratch.path();
  const std::string text = "some bytes\n\x01\x02\xff and more";
  {
    gzFile gz = gzopen((dir / "a.gz").c_str(), "wb");
    ASSERT_NE(gz, nullptr);
    gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
    gzclose(gz);
    std::ofstream(dir / "b.txt", std::ios::binary) << text;
  }
  EXPECT_EQ(read_gzip_file((dir / "a.gz").string()), text);
  EXPECT_EQ(read_gzip_file((dir / "b.txt").string()), text);
  EXPECT_THROW(read_gzip_file((dir / "missing.gz").string()), std::runtime_error);
}

// The installed fonts themselves: the blocks the waltz players draw must fill exactly the
// cell and its left half, whichever font supplied them.
TEST(InstalledPcFont, HasEveryCodeWithExactBlocks) {
  const PcFont font = load_pc_font();
  EXPECT_NE(font.sources.find("Uni2-VGA16.psf.gz"), std::string::npos) << font.sources;
  EXPECT_NE(font.sources.find("unifont.hex"), std::string::npos) << font.sources;
  EXPECT_EQ(font.glyphs[219], filled(0xFF));
  EXPECT_EQ(font.glyphs[221], filled(0xF0));
  EXPECT_EQ(font.glyphs[222], filled(0x0F));
  Glyph lower{};
  for (int row = 8; row < 16; ++row) lower[row] = 0xFF;
  EXPECT_EQ(font.glyphs[220], lower);
  EXPECT_EQ(font.glyphs[32], Glyph{});
  EXPECT_EQ(font.glyphs[0], Glyph{});
  // The VGA font's B, as console-setup-linux ships it.
  EXPECT_EQ(font.glyphs['B'], (Glyph{0x00, 0x00, 0xFC, 0x66, 0x66, 0x66, 0x7C, 0x66, 0x66, 0x66,
                                     0x66, 0xFC, 0x00, 0x00, 0x00, 0x00}));
  for (int code = 1; code < 256; ++code) {
    if (code == 32 || code == 255) continue;
    EXPECT_NE(font.glyphs[code], Glyph{}) << "code " << code;
  }
}

TEST(InstalledPcFont, FailsWithOneLineWhenTheFontsAreNotThere) {
  FontPlaces nowhere;
  nowhere.console_font_dir = "/nonexistent/consolefonts";
  FontPlaces no_unifont;
  no_unifont.unifont_hex = "/nonexistent/unifont.hex";
  // Where the fonts are looked for, and the package the message must name.
  const std::pair<FontPlaces, const char*> cases[] = {{nowhere, "console-setup-linux"},
                                                      {no_unifont, "unifont"}};
  for (const auto& [places, package] : cases) {
    try {
      load_pc_font(places);
      ADD_FAILURE() << "loaded a font without " << package;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(package), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace platform::display
