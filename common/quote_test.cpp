/*
 * Tests quoting from the bytes up to the environment. A table checks quoted with keep_utf8 on and
 * off, then quote_for_message is run under different locale variables, and the last two tests take
 * the locale lookup and the name check separately. The tests that involve the environment set all
 * three variables themselves, so the settings of the machine they run on do not decide the
 * outcome.
 */
#include "common/quote.h"

#include <gtest/gtest.h>

#include <string>

#include "common/locale.h"
#include "tests/support/test_support.h"

namespace common {
namespace {

using Variable = test_support::EnvironmentSetting;

TEST(Quoted, OneLineWhateverTheTextHolds) {
  struct Case {
    std::string text;
    const char* kept;     // keep_utf8
    const char* escaped;  // not
  };
  // The row that begins with a zero byte passes its length, since a plain literal would end at
  // that byte and give an empty string. The zero-width space row splits its literal before "b",
  // which would otherwise be read as another hex digit of the escape. F4 90 80 80 would decode to
  // 0x110000, one past the last code point, so its bytes are escaped in both modes.
  const Case cases[] = {
      {"plain.txt", "\"plain.txt\"", "\"plain.txt\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
      {std::string("\0\x1F\x7F", 3), "\"\\x00\\x1F\\x7F\"", "\"\\x00\\x1F\\x7F\""},
      {"tab\there\n", "\"tab\\x09here\\x0A\"", "\"tab\\x09here\\x0A\""},
      {"f\xC3\xBCr", "\"f\xC3\xBCr\"", "\"f\\xC3\\xBCr\""},
      {"\xE2\x99\xAB", "\"\xE2\x99\xAB\"", "\"\\xE2\\x99\\xAB\""},
      {"\xF0\x9F\x8E\xB5", "\"\xF0\x9F\x8E\xB5\"", "\"\\xF0\\x9F\\x8E\\xB5\""},
      {"\xC2\x85", "\"\\xC2\\x85\"", "\"\\xC2\\x85\""},                  // a C1 control
      {"\xC2\xA1", "\"\xC2\xA1\"", "\"\\xC2\\xA1\""},                    // the first past them, seen
      // Blanks that are not the space the language skips would read as " ".
      {"\xC2\xA0", "\"\\xC2\\xA0\"", "\"\\xC2\\xA0\""},                  // a no-break space
      {"\xE2\x80\xAF", "\"\\xE2\\x80\\xAF\"", "\"\\xE2\\x80\\xAF\""},  // a narrow one
      {"\xE2\x80\x83", "\"\\xE2\\x80\\x83\"", "\"\\xE2\\x80\\x83\""},  // an em space
      {"\xE3\x80\x80", "\"\\xE3\\x80\\x80\"", "\"\\xE3\\x80\\x80\""},  // an ideographic space
      {"\xC2\xAD", "\"\\xC2\\xAD\"", "\"\\xC2\\xAD\""},                  // a soft hyphen
      {"\xEF\xBB\xBF", "\"\\xEF\\xBB\\xBF\"", "\"\\xEF\\xBB\\xBF\""},  // a byte-order mark
      {"a\xE2\x80\x8B" "b", "\"a\\xE2\\x80\\x8Bb\"", "\"a\\xE2\\x80\\x8Bb\""},  // a zero-width space
      {"\xE2\x80\xAE", "\"\\xE2\\x80\\xAE\"", "\"\\xE2\\x80\\xAE\""},  // right-to-left override
      {"\xE2\x81\xA6", "\"\\xE2\\x81\\xA6\"", "\"\\xE2\\x81\\xA6\""},  // left-to-right isolate
      {"\xE2\x80\x94", "\"\xE2\x80\x94\"", "\"\\xE2\\x80\\x94\""},      // a dash, seen
      {"\xC0\xAF", "\"\\xC0\\xAF\"", "\"\\xC0\\xAF\""},                  // overlong
      {"\xE0\x80\xAF", "\"\\xE0\\x80\\xAF\"", "\"\\xE0\\x80\\xAF\""},    // overlong
      {"\xED\xA0\x80", "\"\\xED\\xA0\\x80\"", "\"\\xED\\xA0\\x80\""},    // a surrogate
      {"\xF4\x90\x80\x80", "\"\\xF4\\x90\\x80\\x80\"", "\"\\xF4\\x90\\x80\\x80\""},
      {"\xC3", "\"\\xC3\"", "\"\\xC3\""},                                // cut short
      {"\xC3z", "\"\\xC3z\"", "\"\\xC3z\""},
      {"\xFF", "\"\\xFF\"", "\"\\xFF\""},
      {"", "\"\"", "\"\""},
  };
  for (const Case& c : cases) {
    // The two modes may differ only for visible characters past ASCII; rows with ASCII, invisible
    // or malformed text expect the same result from both.
    EXPECT_EQ(quoted(c.text, true), c.kept) << c.text;
    EXPECT_EQ(quoted(c.text, false), c.escaped) << c.text;
  }
}

TEST(QuoteForMessage, KeepsCharactersOnlyWhereTheLocaleIsNamedUtf8) {
  // LC_CTYPE ranks above LANG, so it is cleared here to let LANG decide in the last block.
  Variable ctype("LC_CTYPE", nullptr);
  Variable lang("LANG", "C.UTF-8");
  {
    // "C" wins although LANG names UTF-8, so both bytes of the character are escaped.
    Variable all("LC_ALL", "C");
    EXPECT_EQ(quote_for_message("\xC3\xBC"), "\"\\xC3\\xBC\"");
  }
  {
    Variable all("LC_ALL", "de_DE.utf8");  // named so, installed or not
    EXPECT_EQ(quote_for_message("\xC3\xBC"), "\"\xC3\xBC\"");
  }
  {
    Variable all("LC_ALL", "");  // empty counts as unset: LANG decides
    EXPECT_EQ(quote_for_message("\xC3\xBC"), "\"\xC3\xBC\"");
  }
}

// An empty string and a null pointer in a row must both pass the choice on to the next variable.
// With nothing left to choose from, the setting comes back with both its strings empty.
TEST(CtypeSetting, LcAllOverLcCtypeOverLang) {
  struct Case {
    const char* all;
    const char* ctype;
    const char* lang;
    const char* variable;
    const char* value;
  };
  const Case cases[] = {
      {"C", "en_GB.UTF-8", "C.UTF-8", "LC_ALL", "C"},
      {nullptr, "en_GB.UTF-8", "C", "LC_CTYPE", "en_GB.UTF-8"},
      {"", "", "POSIX", "LANG", "POSIX"},
      {nullptr, nullptr, nullptr, "", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    Variable all("LC_ALL", c.all);
    Variable ctype("LC_CTYPE", c.ctype);
    Variable lang("LANG", c.lang);
    const LocaleSetting setting = ctype_setting();
    EXPECT_EQ(setting.variable, c.variable);
    EXPECT_EQ(setting.value, c.value);
  }
}

TEST(NamesUtf8, EitherSpellingAndCase) {
  EXPECT_TRUE(names_utf8("C.UTF-8"));
  EXPECT_TRUE(names_utf8("de_DE.utf8"));
  EXPECT_TRUE(names_utf8("en_US.Utf-8"));
  // The name is searched as a whole, so a modifier after the encoding does not hide it.
  EXPECT_TRUE(names_utf8("en_US.UTF8@euro"));
  EXPECT_FALSE(names_utf8("C"));
  EXPECT_FALSE(names_utf8("POSIX"));
  EXPECT_FALSE(names_utf8("de_DE.ISO-8859-1"));
  // Without the 8 neither spelling is found.
  EXPECT_FALSE(names_utf8("utf"));
}

}  // namespace
}  // namespace common
