/*
 * Checks key names, times and whole scripts against fixed PC codes and timer periods worked out at
 * 1,193,180 a second. Names and bad scripts run as tables, one test per row, while times and good
 * scripts have tests of their own. The refusal cases matter as much as the accepted ones: they pin
 * down where an entry is cut, which fault is reported and at which character.
 */
#include "app/key_script.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace app {
namespace {

using platform::KeyEvent;
using Kind = KeyEvent::Kind;

struct NameCase {
  const char* name;
  KeyEvent event;
};

// gtest prints a parameter through this operator, so a failing case shows its key name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const NameCase& c) { return os << c.name; }

class KeyName : public testing::TestWithParam<NameCase> {};

TEST_P(KeyName, GivesThePcCodes) {
  const auto event = key_by_name(GetParam().name);
  // An assertion that stops the test, because the lines below dereference the optional.
  ASSERT_TRUE(event) << GetParam().name;
  EXPECT_EQ(event->kind, GetParam().event.kind);
  EXPECT_EQ(event->character, GetParam().event.character);
  EXPECT_EQ(event->scan, GetParam().event.scan);
}

// A key that types no character, such as F1 or Up: the character is 0 and the scan code alone
// tells it apart.
constexpr KeyEvent ext(std::uint8_t scan) { return {Kind::keystroke, 0, scan}; }
constexpr KeyEvent chr(std::uint8_t c, std::uint8_t scan) { return {Kind::keystroke, c, scan}; }

// "f9", "alt+f5" and "ENTER" check that case is ignored in longer names. "a" and "A" differ in
// character but share scan code 30, as they are one key.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyName,
    testing::Values(
        NameCase{"F1", ext(59)}, NameCase{"F3", ext(61)}, NameCase{"F10", ext(68)},
        NameCase{"F11", ext(133)}, NameCase{"F12", ext(134)}, NameCase{"f9", ext(67)},
        NameCase{"Shift+F1", ext(84)}, NameCase{"Shift+F10", ext(93)},
        NameCase{"Ctrl+F1", ext(94)}, NameCase{"Ctrl+F10", ext(103)},
        NameCase{"Alt+F1", ext(104)}, NameCase{"Alt+F10", ext(113)},
        NameCase{"alt+f5", ext(108)}, NameCase{"Shift+F11", ext(135)},
        NameCase{"Ctrl+F12", ext(138)}, NameCase{"Alt+F12", ext(140)},
        NameCase{"Shift+Tab", ext(15)}, NameCase{"Ctrl+Left", ext(115)},
        NameCase{"Ctrl+Home", ext(119)}, NameCase{"Ctrl+PgUp", ext(132)},
        NameCase{"Shift+Up", ext(72)},
        NameCase{"Esc", chr(27, 1)}, NameCase{"Enter", chr(13, 28)},
        NameCase{"Space", chr(32, 57)}, NameCase{"Tab", chr(9, 15)},
        NameCase{"Backspace", chr(8, 14)}, NameCase{"ENTER", chr(13, 28)},
        NameCase{"Home", ext(71)}, NameCase{"Up", ext(72)}, NameCase{"PgUp", ext(73)},
        NameCase{"Left", ext(75)}, NameCase{"Right", ext(77)}, NameCase{"End", ext(79)},
        NameCase{"Down", ext(80)}, NameCase{"PgDn", ext(81)}, NameCase{"Ins", ext(82)},
        NameCase{"Del", ext(83)},
        NameCase{"Ctrl+A", chr(1, 30)}, NameCase{"Ctrl+z", chr(26, 44)},
        NameCase{"Ctrl+C", chr(3, 46)},
        NameCase{"Alt+Q", ext(16)}, NameCase{"Alt+p", ext(25)}, NameCase{"Alt+A", ext(30)},
        NameCase{"Alt+L", ext(38)}, NameCase{"Alt+Z", ext(44)}, NameCase{"Alt+M", ext(50)},
        NameCase{"a", chr('a', 30)}, NameCase{"A", chr('A', 30)}, NameCase{"q", chr('q', 16)},
        NameCase{"1", chr('1', 2)}, NameCase{"0", chr('0', 11)}, NameCase{" ", chr(' ', 57)},
        NameCase{"@", chr('@', 3)}, NameCase{",", chr(',', 51)}, NameCase{"~", chr('~', 41)},
        NameCase{"Pause", {Kind::pause, 0, 0}}, NameCase{"Shift", {Kind::modifier, 0, 0}}));

// Names must match in full, so "F01" is not F1. "Shift+A" fails because Shift takes no character
// key (the script writes "A"), "Ctrl+" because nothing follows the prefix, and "\x7F" and "\t"
// because they lie outside the printable range 0x20 to 0x7E.
TEST(KeyName, UnknownNamesAreRefused) {
  for (const char* name : {"", "F0", "F13", "F01", "Shift+F13", "Shift+A", "Ctrl+", "Ctrl+1",
                           "Alt+AB", "Ctrl+Pause", "Alt+Shift", "Ctrl+Alt+A", "Escape2", "\x7F",
                           "\t", "ab", "Meta+A"}) {
    EXPECT_FALSE(key_by_name(name)) << '"' << name << '"';
  }
}

TEST(Seconds, ConvertToTimerPeriodsExactly) {
  EXPECT_EQ(parse_seconds("0"), 0u);
  EXPECT_EQ(parse_seconds("1"), 1'193'180u);
  EXPECT_EQ(parse_seconds("4"), 4'772'720u);
  EXPECT_EQ(parse_seconds("0.5"), 596'590u);
  EXPECT_EQ(parse_seconds(".25"), 298'295u);
  EXPECT_EQ(parse_seconds("2."), 2'386'360u);
  // 0.1 s is 119318 periods exactly; 1e-6 s is 1.19318 periods, rounded to 1.
  EXPECT_EQ(parse_seconds("0.1"), 119'318u);
  EXPECT_EQ(parse_seconds("0.000001"), 1u);
  EXPECT_EQ(parse_seconds("0.123456789"), 147'306u);  // 147306.17 periods
  // The limit itself is accepted; 10000000.5 and 10000001 in the next test are just past it.
  EXPECT_EQ(parse_seconds("10000000"), 10'000'000ull * 1'193'180u);
}

// "0.1234567890" has ten decimals and is refused although the last is zero. The row of twenty
// nines would not fit in 64 bits, so it shows that the limit is applied while digits are being
// read.
TEST(Seconds, MalformedOrTooLargeIsRefused) {
  for (const char* text : {"", ".", "-1", "+1", "1e3", "1.2.3", "0x10", " 1", "1 ", "1s",
                           "0.1234567890", "10000001", "10000000.5", "99999999999999999999"}) {
    EXPECT_FALSE(parse_seconds(text)) << '"' << text << '"';
  }
}

TEST(KeyScriptParse, KeysInOrderWithTheirTimes) {
  const KeyScript s = parse_key_script("F6@0.5,F10@4");
  // Checked first, so that a refused script fails with its error line in the output; the size
  // check then guards the indexing below.
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.keys.size(), 2u);
  EXPECT_EQ(s.keys[0].at, 596'590u);
  EXPECT_EQ(s.keys[0].event, ext(64));
  EXPECT_EQ(s.keys[1].at, 4'772'720u);
  EXPECT_EQ(s.keys[1].event, ext(68));
}

TEST(KeyScriptParse, EqualTimesAndPunctuationKeys) {
  // The first comma is a key, the second a separator. Three keys share the time 1, which is
  // allowed because times need only not decrease.
  const KeyScript s = parse_key_script(",@1,@@1,a@1,Shift+F2@2.5");
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.keys.size(), 4u);
  EXPECT_EQ(s.keys[0].event.character, ',');
  EXPECT_EQ(s.keys[1].event.character, '@');
  EXPECT_EQ(s.keys[2].event.character, 'a');
  EXPECT_EQ(s.keys[3].event, ext(85));
  EXPECT_EQ(s.keys[2].at, 1'193'180u);
  // 2.5 × 1,193,180 = 2,982,950.
  EXPECT_EQ(s.keys[3].at, 2'982'950u);
}

struct BadScript {
  const char* script;
  const char* names;  // a text the error line must contain
};

// In the C locale, where a message shows no byte past ASCII as it is.
class KeyScriptBad : public testing::TestWithParam<BadScript> {
  // gtest builds a new fixture for each case, so as a member this is set before the test body
  // parses the script and words the error.
  test_support::EnvironmentSetting locale_{"LC_ALL", "C"};
};

TEST_P(KeyScriptBad, NamesTheBadEntry) {
  const KeyScript s = parse_key_script(GetParam().script);
  // Holds even where an earlier entry was good, as "F1@1" is in "F1@1,F13@2": one bad entry
  // empties the whole result.
  EXPECT_TRUE(s.keys.empty());
  // A substring search, so a row may give just the part of the line that matters to it.
  EXPECT_NE(s.error.find(GetParam().names), std::string::npos) << s.error;
  EXPECT_EQ(s.error.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyScriptBad,
    testing::Values(
        BadScript{"", "empty"},
        BadScript{"F1@1,F13@2", "entry 2 \"F13@2\" (at character 6): unknown key name \"F13\""},
        BadScript{"F1@1,F2", "entry 2 \"F2\" (at character 6): no @SECONDS"},
        BadScript{"F1@x", "entry 1 \"F1@x\" (at character 4): bad time \"x\""},
        BadScript{"F1@2,F2@1.5", "entry 2 \"F2@1.5\" (at character 9): time 1.5 is before the "
                                 "previous key's 2"},
        BadScript{"F1@1,", "entry 2 \"\" (at character 6): empty entry"},
        BadScript{"F1@1,,F2@2", "entry 2"},
        BadScript{"F1@", "bad time \"\""},
        BadScript{"F1@1@2", "bad time \"1@2\""},
        BadScript{"@1", "entry 1 \"@1\""},
        // The bad bytes are escaped so the message stays one line.
        BadScript{"F1@1,\n@2", "entry 2 \"\\x0A@2\" (at character 6): unknown key name \"\\x0A\""},
        // The euro sign has no place in code page 437; a lone lead byte is no character;
        // the smiley's code 1 is Ctrl+A, which has a name of its own.
        BadScript{"\xE2\x82\xAC@1", "unknown key name \"\\xE2\\x82\\xAC\""},
        BadScript{"\xC3@1", "unknown key name \"\\xC3\""},
        BadScript{"\xE2\x98\xBA@1", "unknown key name"},
        BadScript{"F10@20000000", "time \"20000000\" is past the limit of 10000000 seconds"},
        BadScript{"F10@10000000.5", "past the limit of 10000000 seconds"},
        BadScript{"F1@0.0000000001", "time \"0.0000000001\" has more than nine decimals"},
        BadScript{"F1@1.2.3", "bad time \"1.2.3\""},
        BadScript{"F1@1\r", "bad time \"1\\x0D\""}));

// Typed text becomes the code page 437 character in the terminal; a script takes the same
// characters: é 130, £ 156, the light shade 176, ß 225 (and the beta it stands for).
TEST(KeyScript, TakesCodePage437CharactersWrittenAsUtf8) {
  // A hex escape runs on for as long as hex digits follow. Here an at sign or another backslash
  // comes after each, so the bytes end where intended.
  const KeyScript s = parse_key_script("\xC3\xA9@1,\xC2\xA3@1,\xE2\x96\x91@2,\xC3\x9F@2,\xCE\xB2@3");
  ASSERT_EQ(s.error, "");
  ASSERT_EQ(s.keys.size(), 5u);
  const std::uint8_t codes[] = {130, 156, 176, 225, 225};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s.keys[i].event.kind, platform::KeyEvent::Kind::keystroke);
    EXPECT_EQ(s.keys[i].event.character, codes[i]) << i;
    // Scan code 0, unlike the ASCII characters, which carry the code of the key that types them.
    EXPECT_EQ(s.keys[i].event.scan, 0) << i;
  }
  EXPECT_EQ(s.keys[2].at, 2u * 1'193'180u);
}

}  // namespace
}  // namespace app
