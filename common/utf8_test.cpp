/*
 * Checks the UTF-8 reader at three levels: the character at the front of some bytes, a text that
 * must be exactly one character, and a whole text decoded or refused. The first test runs a table
 * of byte strings through read_utf8 and compares kind and length for each row, and the code point
 * where the row holds a character. The other two tests call the functions built on read_utf8,
 * which turn both its malformed and its cut_short results into nullopt.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace common {
namespace {

using Kind = Utf8Char::Kind;

struct ByteForm {
  // Built from a plain literal, a view ends at the first NUL, so the NUL row has to give its
  // length.
  std::string_view bytes;
  Kind kind;
  char32_t value;
  std::size_t length;
  // Printed when a check on the row fails, since the raw bytes would be hard to read there.
  const char* what;
};

// The byte forms of RFC 3629: the shortest form of each length at its bounds, and every way
// a sequence can fail to be one.
TEST(ReadUtf8, EachByteForm) {
  // A hex escape takes in every hex digit after it, so the rows that need a following ASCII
  // character use z, which cannot be part of one. The length column of a malformed row shows where
  // reading stopped: E2 82 z gives 2, because z is no continuation byte, while F4 90 80 80 gives
  // 4, because its value 0x110000 is judged only once all four bytes are in.
  const ByteForm forms[] = {
      {"A", Kind::character, U'A', 1, "ASCII"},
      {std::string_view("\0", 1), Kind::character, 0, 1, "NUL"},
      {"\x7F", Kind::character, 0x7F, 1, "the last one-byte form"},
      {"\xC2\x80", Kind::character, 0x80, 2, "the first two-byte form"},
      {"\xC3\xA9", Kind::character, 0xE9, 2, "e acute"},
      {"\xDF\xBF", Kind::character, 0x7FF, 2, "the last two-byte form"},
      {"\xE0\xA0\x80", Kind::character, 0x800, 3, "the first three-byte form"},
      {"\xED\x9F\xBF", Kind::character, 0xD7FF, 3, "just below the surrogates"},
      {"\xEE\x80\x80", Kind::character, 0xE000, 3, "just above the surrogates"},
      {"\xEF\xBF\xBF", Kind::character, 0xFFFF, 3, "the last three-byte form"},
      {"\xF0\x90\x80\x80", Kind::character, 0x10000, 4, "the first four-byte form"},
      {"\xF4\x8F\xBF\xBF", Kind::character, 0x10FFFF, 4, "the last code point"},
      {"\xC3\xA9z", Kind::character, 0xE9, 2, "what follows is not read"},
      // Overlong forms: a value that has a shorter form.
      {"\xC0\x80", Kind::malformed, 0, 2, "NUL in two bytes"},
      {"\xC0\xAF", Kind::malformed, 0, 2, "slash in two bytes"},
      {"\xC1\xBF", Kind::malformed, 0, 2, "DEL in two bytes"},
      {"\xE0\x80\xAF", Kind::malformed, 0, 3, "slash in three bytes"},
      {"\xE0\x9F\xBF", Kind::malformed, 0, 3, "U+07FF in three bytes"},
      {"\xF0\x80\x80\xAF", Kind::malformed, 0, 4, "slash in four bytes"},
      {"\xF0\x8F\xBF\xBF", Kind::malformed, 0, 4, "U+FFFF in four bytes"},
      // Surrogates, alone or as a pair written one by one.
      {"\xED\xA0\x80", Kind::malformed, 0, 3, "U+D800"},
      {"\xED\xAF\xBF", Kind::malformed, 0, 3, "U+DBFF"},
      {"\xED\xB0\x80", Kind::malformed, 0, 3, "U+DC00"},
      {"\xED\xBF\xBF", Kind::malformed, 0, 3, "U+DFFF"},
      {"\xED\xA0\x80\xED\xB0\x80", Kind::malformed, 0, 3, "a surrogate pair"},
      // Past U+10FFFF, and leads no sequence may start with.
      {"\xF4\x90\x80\x80", Kind::malformed, 0, 4, "U+110000"},
      {"\xF7\xBF\xBF\xBF", Kind::malformed, 0, 4, "U+1FFFFF"},
      {"\xF8\x88\x80\x80\x80", Kind::malformed, 0, 1, "a five-byte lead"},
      {"\xFC\x84\x80\x80\x80\x80", Kind::malformed, 0, 1, "a six-byte lead"},
      {"\xFE", Kind::malformed, 0, 1, "FE"},
      {"\xFF", Kind::malformed, 0, 1, "FF"},
      {"\x80", Kind::malformed, 0, 1, "a stray continuation byte"},
      {"\xBF\x80", Kind::malformed, 0, 1, "continuation bytes without a lead"},
      // A lead with too few continuation bytes before something else.
      {"\xC3z", Kind::malformed, 0, 1, "a two-byte lead before ASCII"},
      {"\xE2\x82z", Kind::malformed, 0, 2, "a three-byte lead with one continuation"},
      {"\xF0\x9F\x8E\xC3\xA9", Kind::malformed, 0, 3, "a four-byte lead before a new lead"},
      // The bytes end inside the sequence.
      {"\xC3", Kind::cut_short, 0, 1, "a lone two-byte lead"},
      {"\xE2\x82", Kind::cut_short, 0, 2, "three bytes cut to two"},
      {"\xF0\x9F\x8E", Kind::cut_short, 0, 3, "four bytes cut to three"},
  };
  for (const ByteForm& f : forms) {
    const Utf8Char c = read_utf8(f.bytes);
    EXPECT_EQ(c.kind, f.kind) << f.what;
    EXPECT_EQ(c.length, f.length) << f.what;
    if (f.kind == Kind::character) {
      EXPECT_EQ(c.value, f.value) << f.what;
    }
  }
}

TEST(SingleUtf8Character, OnlyOneWholeCharacter) {
  EXPECT_EQ(single_utf8_character("\xC3\xA9"), U'\u00E9');
  EXPECT_EQ(single_utf8_character("a"), U'a');
  EXPECT_EQ(single_utf8_character(""), std::nullopt);
  EXPECT_EQ(single_utf8_character("ab"), std::nullopt);
  EXPECT_EQ(single_utf8_character("\xC3\xA9\xC3\xA9"), std::nullopt);
  EXPECT_EQ(single_utf8_character("\xC3"), std::nullopt);
  // The bits of C1 A9 would give 0x69, the letter i, which has a one-byte form.
  EXPECT_EQ(single_utf8_character("\xC1\xA9"), std::nullopt);
  EXPECT_EQ(single_utf8_character("\xED\xA0\x80"), std::nullopt);
}

TEST(DecodeUtf8, WholeTextsOrNothing) {
  // Eight bytes become three code points; E2 99 AB, for one, is 0x2000 + 0x640 + 0x2B = 0x266B.
  EXPECT_EQ(decode_utf8("a\xE2\x99\xAB\xF0\x9F\x8E\xB5"), std::u32string(U"a\u266B\U0001F3B5"));
  // An empty text is valid and has no code points, whereas single_utf8_character refuses it.
  EXPECT_EQ(decode_utf8(""), std::u32string());
  // The characters already decoded are dropped with the rest: no partial text comes back.
  EXPECT_EQ(decode_utf8("ok\xC0\xAF"), std::nullopt);
  EXPECT_EQ(decode_utf8("ok\xED\xB0\x80"), std::nullopt);
  EXPECT_EQ(decode_utf8("ok\xE2\x99"), std::nullopt);
}

}  // namespace
}  // namespace common
