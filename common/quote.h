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

/// Each byte of `bytes` as \xNN (upper-case hex): how a message shows what must not reach
/// the terminal raw.
std::string hex_escaped(std::string_view bytes);

/// `text` in double quotes. Quotes and backslashes get a backslash before them; control
/// characters (C0, DEL, C1) and bytes that are no UTF-8 are written as \xNN. Other
/// characters past ASCII stay as they are where `keep_utf8`, else each of their bytes is
/// written as \xNN too.
std::string quoted(std::string_view text, bool keep_utf8);

/// `text` quoted for the user's terminal: characters past ASCII kept where the locale is
/// named as UTF-8.
std::string quote_for_message(std::string_view text);

}  // namespace common
