// Code page 437, the PC's character set, to and from Unicode: every host shows the same
// glyph for a cell and a screen dump is plain UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

/// The glyph the PC shows for `code`. Codes 1-31 and 127 are the PC's graphic glyphs
/// (smileys, card suits, arrows, the house); code 0 shows blank and maps to U+0020.
char32_t cp437_to_unicode(std::uint8_t code);

/// The code whose glyph is `c` (U+0020 gives 32, not 0), or nothing when the PC has no
/// such glyph. A few look-alikes the PC's glyphs stand for are accepted too (beta for
/// sharp s, the ohm sign for omega).
std::optional<std::uint8_t> unicode_to_cp437(char32_t c);

/// Appends `c` to `out` as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace platform
