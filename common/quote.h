// How a message shows text that came from the user (a file name, an option, a key name):
// in double quotes, on one line whatever the text holds.
#pragma once

#include <string>
#include <string_view>

namespace common {

/// `text` in double quotes. Quotes and backslashes get a backslash before them; control
/// characters (C0, DEL, C1) and bytes that are no UTF-8 are written as \xNN. Other
/// characters past ASCII stay as they are where `keep_utf8`, else each of their bytes is
/// written as \xNN too.
std::string quoted(std::string_view text, bool keep_utf8);

/// `text` quoted for the user's terminal: characters past ASCII kept where the locale is
/// named as UTF-8.
std::string quote_for_message(std::string_view text);

}  // namespace common
