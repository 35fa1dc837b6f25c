// How a message shows text that came from the user (a file name, an option, a key name):
// in double quotes, on one line whatever the text holds.
#pragma once

#include <string>
#include <string_view>

namespace common {

/// Whether a character would act on the terminal rather than show: C0, DEL and C1.
constexpr bool is_control_character(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
}

/// Whether a character would act on the terminal or show nothing: the control characters,
/// and the format characters that take no column (a byte-order mark, the zero-width space
/// and joiners, the direction marks, embeddings, overrides and isolates, the line and
/// paragraph separators), which in a message would look like nothing or turn the text
/// around it; and the blanks other than the space (the no-break, the typographic and the
/// ideographic spaces, a soft hyphen), which would look like a space where spaces are fine.
constexpr bool is_invisible_character(char32_t c) {
  return is_control_character(c) || c == 0xA0 || c == 0xAD || c == 0x1680 || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0x3000 || c == 0xFEFF;
}

/// Each byte of `bytes` as \xNN (upper-case hex): how a message shows what must not reach
/// the terminal raw.
std::string hex_escaped(std::string_view bytes);

/// `text` in double quotes. Quotes and backslashes get a backslash before them; invisible
/// characters (see above) and bytes that are no UTF-8 are written as \xNN. Other
/// characters past ASCII stay as they are where `keep_utf8`, else each of their bytes is
/// written as \xNN too.
std::string quoted(std::string_view text, bool keep_utf8);

/// `text` quoted for the user's terminal: characters past ASCII kept where the locale is
/// named as UTF-8.
std::string quote_for_message(std::string_view text);

}  // namespace common
