// UTF-8 read by one strict rule wherever text comes in: typed keys, key names, file names
// in messages, font tables and screen dumps. A byte sequence either is one character or it
// is not; overlong forms, surrogates and values past U+10FFFF are never characters, so no
// two byte strings can stand for the same text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

/// Whether `byte` continues a character rather than starts one (10xxxxxx).
constexpr bool is_utf8_continuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

/// What stands at the front of some bytes, read as UTF-8.
struct Utf8Char {
  enum class Kind : std::uint8_t { character, malformed, cut_short };
  Kind kind = Kind::malformed;
  char32_t value = 0;  // the code point, for a character
  // The bytes it takes: a character's whole sequence; for a malformed one, its lead and the
  // continuation bytes that follow it up to the sequence's length (at least 1); for one cut
  // short, every byte given.
  std::size_t length = 0;
};

/// Reads the character at the front of `bytes` (which must not be empty). A stray
/// continuation byte, a lead byte F8 to FF, a lead followed by too few continuation bytes,
/// an overlong form, a surrogate (U+D800 to U+DFFF) or a value past U+10FFFF is malformed;
/// a sequence whose bytes end before it does is cut_short (more may follow).
constexpr Utf8Char read_utf8(std::string_view bytes) {
  using Kind = Utf8Char::Kind;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {Kind::character, lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    value = lead & 0x07;
  } else {
    return {Kind::malformed, 0, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return {Kind::cut_short, 0, bytes.size()};
    if (!is_utf8_continuation(bytes[i])) return {Kind::malformed, 0, i};
    value = (value << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  }
  // The least value each length may carry: anything below it has a shorter form.
  constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {Kind::malformed, 0, length};
  }
  return {Kind::character, value, length};
}

/// The one character `text` holds, whole, or nothing (empty, more than one, or malformed).
constexpr std::optional<char32_t> single_utf8_character(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const Utf8Char c = read_utf8(text);
  if (c.kind != Utf8Char::Kind::character || c.length != text.size()) return std::nullopt;
  return c.value;
}

/// The code points of `text`, or nothing when any part of it is not UTF-8.
inline std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  while (!text.empty()) {
    const Utf8Char c = read_utf8(text);
    if (c.kind != Utf8Char::Kind::character) return std::nullopt;
    out.push_back(c.value);
    text.remove_prefix(c.length);
  }
  return out;
}

}  // namespace common
