/*
 * Holds the code page 437 mapping and the UTF-8 encoder to fixed results: chosen pairs are checked
 * in both directions, a sweep of codes 1 to 255 proves the mapping reversible, and separate tests
 * cover code 0, characters without a code and look-alikes.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace platform {
namespace {

struct GlyphCase {
  std::uint8_t code;
  char32_t glyph;
};

class Cp437Glyph : public testing::TestWithParam<GlyphCase> {};

TEST_P(Cp437Glyph, MapsBothWays) {
  EXPECT_EQ(cp437_to_unicode(GetParam().code), GetParam().glyph);
  EXPECT_EQ(unicode_to_cp437(GetParam().glyph), GetParam().code);
}

// Code 0 can't join these pairs: it shows U+0020, which maps back to 32.
INSTANTIATE_TEST_SUITE_P(
    Corners, Cp437Glyph,
    testing::Values(GlyphCase{0x01, U'☺'}, GlyphCase{0x03, U'♥'}, GlyphCase{0x0E, U'♫'},
                    GlyphCase{0x10, U'►'}, GlyphCase{0x1F, U'▼'}, GlyphCase{0x20, U' '},
                    GlyphCase{0x41, U'A'}, GlyphCase{0x7E, U'~'}, GlyphCase{0x7F, U'⌂'},
                    GlyphCase{0x80, U'Ç'}, GlyphCase{0x9F, U'ƒ'}, GlyphCase{0xB0, U'░'},
                    GlyphCase{0xB3, U'│'}, GlyphCase{0xC4, U'─'}, GlyphCase{0xC9, U'╔'},
                    GlyphCase{0xCD, U'═'}, GlyphCase{0xDB, U'█'}, GlyphCase{0xDF, U'▀'},
                    GlyphCase{0xE1, U'ß'}, GlyphCase{0xE3, U'π'}, GlyphCase{0xFE, U'■'},
                    GlyphCase{0xFF, U'\u00A0'}));

TEST(Cp437, CodeZeroShowsBlankButSpaceIsThirtyTwo) {
  EXPECT_EQ(cp437_to_unicode(0), U' ');
  EXPECT_EQ(unicode_to_cp437(U' '), 32);
}

TEST(Cp437, EveryCodeButZeroHasItsOwnGlyphAndComesBack) {
  std::set<char32_t> seen;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int code = 1; code < 256; ++code) {
    const char32_t glyph = cp437_to_unicode(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(seen.insert(glyph).second) << "code " << code;
    EXPECT_EQ(unicode_to_cp437(glyph), code) << "code " << code;
  }
}

TEST(Cp437, GlyphsOutsideThePcSetHaveNoCode) {
  EXPECT_EQ(unicode_to_cp437(U'€'), std::nullopt);
  EXPECT_EQ(unicode_to_cp437(U'\n'), std::nullopt);
  EXPECT_EQ(unicode_to_cp437(U'\u4E00'), std::nullopt);
}

// These hold one way only: 0xE1 maps back to ß, not β, so they can't be round-trip cases.
TEST(Cp437, LookAlikesMapToThePcGlyph) {
  EXPECT_EQ(unicode_to_cp437(U'β'), 0xE1);
  EXPECT_EQ(unicode_to_cp437(U'Ω'), 0xEA);
  EXPECT_EQ(unicode_to_cp437(U'\u2126'), 0xEA);
}

// One string takes 1, 2, 3 and 4 bytes in turn, so overwriting instead of appending would fail
// too.
TEST(Utf8, EncodesEachLength) {
  std::string s;
  append_utf8(s, U'A');
  append_utf8(s, U'é');
  append_utf8(s, U'█');
  append_utf8(s, U'\U0001F3B5');
  EXPECT_EQ(s, "A\xC3\xA9\xE2\x96\x88\xF0\x9F\x8E\xB5");
}

}  // namespace
}  // namespace platform
