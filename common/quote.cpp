#include "common/quote.h"

#include "common/locale.h"
#include "common/utf8.h"

namespace common {

std::string quoted(std::string_view text, bool keep_utf8) {
  static constexpr char hex[] = "0123456789ABCDEF";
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
    if (keep_utf8 && c >= 0x80) {
      const Utf8Char read = read_utf8(text.substr(i));
      // The C1 controls (U+0080 to U+009F) would move the cursor as much as C0 ones.
      if (read.kind == Utf8Char::Kind::character && read.value > 0x9F) {
        out.append(text.substr(i, read.length));
        i += read.length;
        continue;
      }
    }
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
    ++i;
  }
  return out + "\"";
}

std::string quote_for_message(std::string_view text) { return quoted(text, ctype_names_utf8()); }

}  // namespace common
