/*
 * Turns arbitrary bytes into one printable line. quoted walks the text, copying what may show and
 * passing the rest to hex_escaped byte by byte; quote_for_message lets the environment's locale
 * decide about characters past ASCII.
 */
#include "common/quote.h"

#include "common/hex.h"
#include "common/locale.h"
#include "common/utf8.h"

namespace common {

std::string hex_escaped(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 4);
  for (const char byte : bytes) {
    out += "\\x";
    append_hex(out, static_cast<unsigned char>(byte), 2);
  }
  return out;
}

std::string quoted(std::string_view text, bool keep_utf8) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A character that decodes but is invisible falls through to the escape below, just as a
    // malformed sequence does.
    if (keep_utf8 && c >= 0x80) {
      const Utf8Char read = read_utf8(text.substr(i));
      if (read.kind == Utf8Char::Kind::character && !is_invisible_character(read.value)) {
        out.append(text.substr(i, read.length));
        i += read.length;
        continue;
      }
    }
    // Only one byte is consumed, so reading resumes right after it: C3 followed by 'z' gives
    // \xC3z, and the 'z' survives.
    out += hex_escaped(text.substr(i, 1));
    ++i;
  }
  return out + "\"";
}

std::string quote_for_message(std::string_view text) { return quoted(text, ctype_names_utf8()); }

}  // namespace common
