/*
 * Checks KeyTranslator and key_position_from_dom_code against known keystrokes. A key position and
 * the modifiers held go into key_down, which returns a KeyEvent or nothing; key_up matters for
 * Alt, whose release can deliver a code typed on the keypad. A translator therefore carries state
 * from one call to the next, so the tests make a new one wherever an earlier key could change the
 * result. A fixed table covers single combinations, a sweep over the positions covers
 * reachability, and the last test links browser key names to the same positions.
 */
#include "platform/keys/keymap.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

namespace platform::keys {
namespace {

using Kind = KeyEvent::Kind;
using P = KeyPosition;

constexpr KeyMods plain{};
// The flags are positional: Shift, Ctrl, Alt, Caps Lock, NumLock. A new or moved member in KeyMods
// would silently change what these constants mean.
constexpr KeyMods shift{true, false, false, false, false};
constexpr KeyMods ctrl{false, true, false, false, false};
constexpr KeyMods alt{false, false, true, false, false};
constexpr KeyMods caps{false, false, false, true, false};
constexpr KeyMods caps_shift{true, false, false, true, false};
constexpr KeyMods num{false, false, false, false, true};
constexpr KeyMods num_shift{true, false, false, false, true};

// Takes plain ints so the tables can mix letters and numbers; the casts are needed because braces
// reject a narrowing conversion from a non-constant int.
KeyEvent stroke(int character, int scan) {
  return {Kind::keystroke, static_cast<std::uint8_t>(character), static_cast<std::uint8_t>(scan)};
}
// An event that carries no character. The scan code stays 0 except where the kind has one, as
// print_echo does with 114.
KeyEvent only(Kind kind, int scan = 0) { return {kind, 0, static_cast<std::uint8_t>(scan)}; }

// One row: the key pressed, the modifiers reported with it, and the exact event key_down must
// return.
struct Case {
  KeyPosition key;
  KeyMods mods;
  KeyEvent expected;
};

// Codes of the PC keyboard BIOS for a US keyboard.
const Case cases[] = {
    {P::f1, plain, stroke(0, 59)},
    {P::f10, plain, stroke(0, 68)},
    {P::f1, shift, stroke(0, 84)},
    {P::f10, ctrl, stroke(0, 103)},
    {P::f1, alt, stroke(0, 104)},
    {P::f10, alt, stroke(0, 113)},
    {P::f11, plain, stroke(0, 133)},
    {P::f12, shift, stroke(0, 136)},
    {P::f11, ctrl, stroke(0, 137)},
    {P::f12, alt, stroke(0, 140)},
    {P::a, plain, stroke('a', 30)},
    {P::a, shift, stroke('A', 30)},
    {P::a, caps, stroke('A', 30)},
    {P::a, caps_shift, stroke('a', 30)},
    {P::a, ctrl, stroke(1, 30)},
    {P::z, ctrl, stroke(26, 44)},
    {P::c, ctrl, stroke(3, 46)},  // Ctrl+C is a keystroke of code 3, nothing more
    {P::q, alt, stroke(0, 16)},
    {P::p, alt, stroke(0, 25)},
    {P::l, alt, stroke(0, 38)},
    {P::m, alt, stroke(0, 50)},
    {P::d1, plain, stroke('1', 2)},
    {P::d1, shift, stroke('!', 2)},
    {P::d0, shift, stroke(')', 11)},
    {P::d2, ctrl, stroke(0, 3)},
    {P::d6, ctrl, stroke(30, 7)},
    {P::d1, ctrl, only(Kind::other_down)},
    {P::d1, alt, stroke(0, 120)},
    {P::d0, alt, stroke(0, 129)},
    {P::minus, alt, stroke(0, 130)},
    {P::equals, alt, stroke(0, 131)},
    {P::tab, plain, stroke(9, 15)},
    {P::tab, shift, stroke(0, 15)},
    {P::return_key, plain, stroke(13, 28)},
    {P::return_key, ctrl, stroke(10, 28)},
    {P::kp_enter, plain, stroke(13, 28)},
    {P::escape, plain, stroke(27, 1)},
    {P::backspace, plain, stroke(8, 14)},
    {P::backspace, ctrl, stroke(127, 14)},
    {P::space, plain, stroke(' ', 57)},
    {P::slash, shift, stroke('?', 53)},
    {P::grave, shift, stroke('~', 41)},
    {P::home, plain, stroke(0, 71)},
    {P::up, num, stroke(0, 72)},  // grey keys ignore NumLock
    {P::pageup, plain, stroke(0, 73)},
    {P::left, plain, stroke(0, 75)},
    {P::right, plain, stroke(0, 77)},
    {P::end, plain, stroke(0, 79)},
    {P::down, plain, stroke(0, 80)},
    {P::pagedown, plain, stroke(0, 81)},
    {P::insert, plain, stroke(0, 82)},
    {P::delete_key, plain, stroke(0, 83)},
    {P::kp_7, plain, stroke(0, 71)},
    {P::kp_7, num, stroke('7', 71)},
    {P::kp_7, num_shift, stroke(0, 71)},
    {P::kp_7, shift, stroke('7', 71)},
    {P::kp_period, num, stroke('.', 83)},
    {P::kp_multiply, plain, stroke('*', 55)},
    {P::kp_minus, plain, stroke('-', 74)},
    {P::kp_plus, plain, stroke('+', 78)},
    {P::left, ctrl, stroke(0, 115)},
    {P::right, ctrl, stroke(0, 116)},
    {P::end, ctrl, stroke(0, 117)},
    {P::pagedown, ctrl, stroke(0, 118)},
    {P::home, ctrl, stroke(0, 119)},
    {P::pageup, ctrl, stroke(0, 132)},
    {P::kp_9, ctrl, stroke(0, 132)},
    {P::lshift, plain, only(Kind::modifier)},
    {P::rshift, shift, only(Kind::modifier)},
    {P::lctrl, ctrl, only(Kind::modifier)},
    {P::rctrl, plain, only(Kind::modifier)},
    {P::lalt, alt, only(Kind::modifier)},
    {P::ralt, plain, only(Kind::modifier)},
    {P::capslock, caps, only(Kind::modifier)},
    {P::numlockclear, num, only(Kind::modifier)},
    {P::scrolllock, plain, only(Kind::modifier)},
    {P::pause, plain, only(Kind::pause)},
    {P::numlockclear, ctrl, only(Kind::pause)},
    {P::pause, ctrl, only(Kind::ctrl_break)},
    {P::scrolllock, ctrl, only(Kind::ctrl_break)},
    {P::printscreen, ctrl, only(Kind::print_echo, 114)},
    {P::printscreen, plain, only(Kind::other_down)},
    {P::lgui, plain, only(Kind::other_down)},
    {P::application, plain, only(Kind::other_down)},
};

TEST(KeyTranslator, GivesThePcCodesOfEachCombination) {
  for (const Case& c : cases) {
    // A new translator for each row keeps a keypad digit pressed with Alt in one row from
    // affecting the next.
    KeyTranslator keys;
    const std::optional<KeyEvent> got = keys.key_down(c.key, c.mods);
    // ASSERT ends the whole test here, since the next check dereferences the result; a mere
    // mismatch below lets the remaining rows run.
    ASSERT_TRUE(got.has_value()) << "position " << static_cast<int>(c.key);
    EXPECT_EQ(*got, c.expected) << "position " << static_cast<int>(c.key) << " shift " << c.mods.shift
                                << " ctrl " << c.mods.ctrl << " alt " << c.mods.alt << ": got kind "
                                << static_cast<int>(got->kind) << " char "
                                << static_cast<int>(got->character) << " scan "
                                << static_cast<int>(got->scan);
  }
}

// Digits pressed while Alt is held build a decimal number, and the release of Alt delivers it
// modulo 256 with scan code 0. For 1, 3, 0 the event is character 130; for 3, 0, 1 it is 301 - 256
// = 45. A result of 0 delivers nothing, because character 0 marks a key without a character.
TEST(KeyTranslator, AltWithKeypadDigitsTypesACodeWhenAltGoesUp) {
  struct Entry {
    std::vector<KeyPosition> digits;
    std::optional<KeyEvent> on_release;
  };
  const Entry entries[] = {
      {{P::kp_1, P::kp_3, P::kp_0}, stroke(130, 0)},
      {{P::kp_2, P::kp_5, P::kp_5}, stroke(255, 0)},
      {{P::kp_3, P::kp_0, P::kp_1}, stroke(45, 0)},  // 301 mod 256
      {{P::kp_2, P::kp_5, P::kp_6}, std::nullopt},   // 256: code 0
  };
  for (const Entry& e : entries) {
    KeyTranslator keys;
    EXPECT_EQ(keys.key_down(P::lalt, alt), only(Kind::modifier));
    for (KeyPosition digit : e.digits)
      EXPECT_EQ(keys.key_down(digit, alt), only(Kind::other_down));  // a key, but no keystroke
    // Releasing a digit gives no event and must not end or clear the number; the Alt release on
    // the next line still has to deliver it.
    EXPECT_EQ(keys.key_up(P::kp_1), std::nullopt);
    EXPECT_EQ(keys.key_up(P::lalt), e.on_release);
    EXPECT_EQ(keys.key_up(P::lalt), std::nullopt);  // given once
  }
  KeyTranslator keys;
  // Alt's own key_down is left out here: the alt flag passed with the digit is what counts.
  // Without the A that follows, releasing Alt would give character 6.
  keys.key_down(P::kp_6, alt);
  EXPECT_EQ(keys.key_down(P::a, alt), stroke(0, 30));  // another key spoils it
  EXPECT_EQ(keys.key_up(P::lalt), std::nullopt);
  EXPECT_EQ(keys.key_up(P::lalt), std::nullopt);
}

// Every key text poll_key can give must be reachable from some key: each scan code of the
// extended-key list, and each character code 1 to 255.
TEST(KeyTranslator, ReachesEveryKeyTextOfTheExtendedListAndEveryCharacter) {
  // Scan codes seen with character 0 and characters other than 0 are kept apart, because a program
  // tells the two kinds of key text apart by whether the character is 0.
  std::set<int> scans;
  std::set<int> characters;
  const KeyMods combos[] = {plain, shift, ctrl, alt, caps, num};
  for (int k = 0; k < key_position_count; ++k) {
    for (const KeyMods& mods : combos) {
      KeyTranslator keys;
      const auto got = keys.key_down(static_cast<KeyPosition>(k), mods);
      // Positions run through the whole numeric range, so some may have no key behind them; those
      // add to neither set.
      if (!got) continue;
      if (got->kind == Kind::keystroke && got->character == 0) scans.insert(got->scan);
      if (got->kind == Kind::keystroke && got->character != 0) characters.insert(got->character);
      // Scan code 114 belongs to Ctrl with PrtSc, which arrives as print_echo and not as a
      // keystroke, so the range 84 to 140 would have a gap without this line.
      if (got->kind == Kind::print_echo) scans.insert(got->scan);
    }
  }
  // The single codes are Ctrl with 2 (3), Shift with Tab (15) and the cursor block; the loops add
  // Alt with the three letter rows, F1 to F10, and 84 to 140. The check runs one way: a scan code
  // the keys give beyond this list does not fail the test.
  std::set<int> listed = {3, 15, 71, 72, 73, 75, 77, 79, 80, 81, 82, 83};
  for (int s = 16; s <= 25; ++s) listed.insert(s);
  for (int s = 30; s <= 38; ++s) listed.insert(s);
  for (int s = 44; s <= 50; ++s) listed.insert(s);
  for (int s = 59; s <= 68; ++s) listed.insert(s);
  for (int s = 84; s <= 140; ++s) listed.insert(s);
  for (int s : listed) EXPECT_TRUE(scans.contains(s)) << "no key gives NUL and " << s;
  // Codes the keys do not give directly come from Alt and the keypad.
  for (int code = 1; code < 256; ++code) {
    // Only codes that no combination above typed directly need the keypad route.
    if (characters.contains(code)) continue;
    KeyTranslator keys;
    keys.key_down(P::lalt, alt);
    // The digits go in as written, without leading zeros: 200 is pressed as 2, 0, 0. Keypad 0
    // needs its own branch because its position comes after 9 (98 against 89 to 97), so counting
    // up from kp_1 reaches only 1 to 9.
    for (char digit : std::to_string(code))
      keys.key_down(digit == '0' ? P::kp_0
                                 : static_cast<KeyPosition>(static_cast<int>(P::kp_1) + (digit - '1')),
                    alt);
    EXPECT_EQ(keys.key_up(P::lalt), stroke(code, 0)) << code;
  }
}

// A browser names keys by KeyboardEvent.code; each must land on the key of the same place,
// so the page's keys give the window's codes.
TEST(KeyPositionFromDomCode, NamesTheKeyOfTheSamePlace) {
  // The numbers are USB HID keyboard usage codes, written out rather than taken from KeyPosition,
  // so the test also pins the enum's values. Digit0 is 39, after Digit9, not before Digit1.
  const std::pair<std::string_view, int> known[] = {
      {"KeyA", 4},          {"KeyZ", 29},       {"Digit1", 30},       {"Digit9", 38},
      {"Digit0", 39},       {"Enter", 40},      {"Escape", 41},       {"Backspace", 42},
      {"Tab", 43},          {"Space", 44},      {"Minus", 45},        {"Equal", 46},
      {"Backquote", 53},    {"Slash", 56},      {"CapsLock", 57},     {"F1", 58},
      {"F6", 63},           {"F10", 67},        {"F12", 69},          {"PrintScreen", 70},
      {"ScrollLock", 71},   {"Pause", 72},      {"Delete", 76},       {"ArrowUp", 82},
      {"NumLock", 83},      {"NumpadEnter", 88}, {"Numpad1", 89},     {"Numpad9", 97},
      {"Numpad0", 98},      {"NumpadDecimal", 99}, {"IntlBackslash", 100},
      {"ControlLeft", 224}, {"ShiftLeft", 225}, {"AltLeft", 226},     {"AltRight", 230},
  };
  for (const auto& [code, usage] : known) {
    const std::optional<KeyPosition> got = key_position_from_dom_code(code);
    ASSERT_TRUE(got.has_value()) << code;
    EXPECT_EQ(static_cast<int>(*got), usage) << code;
  }
  // Near misses must be refused whole: a bare prefix, the wrong case, trailing characters, and
  // function numbers just outside 1 to 12. The last few are names browsers do use, for keys that
  // have no position here.
  for (std::string_view code : {"", "Key", "Keya", "KeyAA", "Digit", "F0", "F13", "F1x",
                                "Numpad", "NumpadEqual", "Lang1", "MediaPlayPause", "Fn"})
    EXPECT_FALSE(key_position_from_dom_code(code).has_value()) << code;
  // Through the shared table: what the browser calls F6 gives the PC's F6.
  KeyTranslator keys;
  // F6 is five after F1, so its plain scan code is 59 + 5 = 64.
  EXPECT_EQ(keys.key_down(*key_position_from_dom_code("F6"), plain), stroke(0, 64));
  EXPECT_EQ(keys.key_down(*key_position_from_dom_code("KeyQ"), alt), stroke(0, 16));
}

}  // namespace
}  // namespace platform::keys
