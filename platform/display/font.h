// The PC character set as 8x16 bitmaps, put together at run time from the fonts Debian
// installs: a VGA16 console font (PSF, with a Unicode table) for the PC look, and GNU
// Unifont for the few code-page-437 glyphs the console fonts leave out.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::display {

inline constexpr int glyph_width = 8;
inline constexpr int glyph_height = 16;

/// One glyph: 16 rows, top first; bit 7 of a row is its leftmost pixel.
using Glyph = std::array<std::uint8_t, glyph_height>;

/// Glyphs by Unicode code point.
using GlyphsByCodePoint = std::map<char32_t, Glyph>;

/// A glyph for each of the 256 codes.
struct PcFont {
  std::array<Glyph, 256> glyphs{};
  std::string sources;  // the files it came from, for messages
};

/// The 8x16 glyphs of a PSF (version 1 or 2) font by its Unicode table. Throws
/// std::runtime_error for a malformed file, a font of another size or one without a table.
GlyphsByCodePoint parse_psf(std::string_view bytes);

/// The 8-pixel-wide glyphs of a Unifont .hex file among `wanted` (double-width ones are
/// skipped). Lines that are not "XXXX:32 hex digits" are skipped too.
GlyphsByCodePoint parse_unifont_hex(std::istream& in, const std::set<char32_t>& wanted);

/// The whole contents of a gzip-compressed (or plain) file; throws std::runtime_error.
std::string read_gzip_file(const std::string& path);

/// The code points of the codes 1..255 that `glyphs` lacks (code 0 is always blank).
std::set<char32_t> missing_code_points(const GlyphsByCodePoint& glyphs);

/// Fills the 256 glyphs from `primary`, then `fallback`. Throws std::runtime_error listing
/// the codes found in neither.
PcFont assemble_pc_font(const GlyphsByCodePoint& primary, const GlyphsByCodePoint& fallback);

/// Where the fonts are looked for.
struct FontPlaces {
  std::string console_font_dir = "/usr/share/consolefonts";
  std::string unifont_hex = "/usr/share/unifont/unifont.hex";
};

/// Loads the PC font from the installed packages: the VGA16 console font that covers most
/// of the character set (Uni2-VGA16 when present), completed from Unifont. Throws
/// std::runtime_error with one line naming what is missing.
PcFont load_pc_font(const FontPlaces& places = {});

}  // namespace platform::display
