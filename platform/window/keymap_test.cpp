/*
 * Checks KeyTranslator through its two public calls, with no window or real keyboard: an SDL
 * scancode and a set of shift states go in, and the returned event is compared whole. A table
 * covers single presses, a second test plays sequences of presses and releases for codes typed
 * with Alt on the keypad, and a third sweeps the scancode range to show that a list of codes can
 * be produced at all. The translator remembers a half-typed Alt code between calls, so the tests
 * make a new one for each case or sequence.
 */
#include "platform/window/keymap.h"

#include <gtest/gtest.h>

#include <SDL2/SDL_keyboard.h>

#include <set>
#include <string>
#include <vector>

namespace platform::window {
namespace {

using Kind = KeyEvent::Kind;

// The initialisers are positional, in KeyMods' order: shift, ctrl, alt, caps_lock, num_lock.
// Reordering those fields would silently change what these constants mean.
constexpr KeyMods plain{};
constexpr KeyMods shift{true, false, false, false, false};
constexpr KeyMods ctrl{false, true, false, false, false};
constexpr KeyMods alt{false, false, true, false, false};
constexpr KeyMods caps{false, false, false, true, false};
constexpr KeyMods caps_shift{true, false, false, true, false};
constexpr KeyMods num{false, false, false, false, true};
constexpr KeyMods num_shift{true, false, false, false, true};

// Takes ints so that the tables can mix character literals and plain numbers without casts; both
// are cut to eight bits here.
KeyEvent stroke(int character, int scan) {
  return {Kind::keystroke, static_cast<std::uint8_t>(character), static_cast<std::uint8_t>(scan)};
}
// An event whose kind is what matters. The scan argument is there for print_echo, which carries
// 114 although it is not a keystroke.
KeyEvent only(Kind kind, int scan = 0) { return {kind, 0, static_cast<std::uint8_t>(scan)}; }

struct Case {
  SDL_Scancode key;
  KeyMods mods;
  KeyEvent expected;
};

// Codes of the PC keyboard BIOS for a US keyboard.
const Case cases[] = {
    {SDL_SCANCODE_F1, plain, stroke(0, 59)},
    {SDL_SCANCODE_F10, plain, stroke(0, 68)},
    {SDL_SCANCODE_F1, shift, stroke(0, 84)},
    {SDL_SCANCODE_F10, ctrl, stroke(0, 103)},
    {SDL_SCANCODE_F1, alt, stroke(0, 104)},
    {SDL_SCANCODE_F10, alt, stroke(0, 113)},
    {SDL_SCANCODE_F11, plain, stroke(0, 133)},
    {SDL_SCANCODE_F12, shift, stroke(0, 136)},
    {SDL_SCANCODE_F11, ctrl, stroke(0, 137)},
    {SDL_SCANCODE_F12, alt, stroke(0, 140)},
    {SDL_SCANCODE_A, plain, stroke('a', 30)},
    {SDL_SCANCODE_A, shift, stroke('A', 30)},
    {SDL_SCANCODE_A, caps, stroke('A', 30)},
    {SDL_SCANCODE_A, caps_shift, stroke('a', 30)},
    {SDL_SCANCODE_A, ctrl, stroke(1, 30)},
    {SDL_SCANCODE_Z, ctrl, stroke(26, 44)},
    {SDL_SCANCODE_C, ctrl, stroke(3, 46)},  // Ctrl+C is a keystroke of code 3, nothing more
    {SDL_SCANCODE_Q, alt, stroke(0, 16)},
    {SDL_SCANCODE_P, alt, stroke(0, 25)},
    {SDL_SCANCODE_L, alt, stroke(0, 38)},
    {SDL_SCANCODE_M, alt, stroke(0, 50)},
    {SDL_SCANCODE_1, plain, stroke('1', 2)},
    {SDL_SCANCODE_1, shift, stroke('!', 2)},
    {SDL_SCANCODE_0, shift, stroke(')', 11)},
    {SDL_SCANCODE_2, ctrl, stroke(0, 3)},
    {SDL_SCANCODE_6, ctrl, stroke(30, 7)},
    {SDL_SCANCODE_1, ctrl, only(Kind::other_down)},
    {SDL_SCANCODE_1, alt, stroke(0, 120)},
    {SDL_SCANCODE_0, alt, stroke(0, 129)},
    {SDL_SCANCODE_MINUS, alt, stroke(0, 130)},
    {SDL_SCANCODE_EQUALS, alt, stroke(0, 131)},
    {SDL_SCANCODE_TAB, plain, stroke(9, 15)},
    {SDL_SCANCODE_TAB, shift, stroke(0, 15)},
    {SDL_SCANCODE_RETURN, plain, stroke(13, 28)},
    {SDL_SCANCODE_RETURN, ctrl, stroke(10, 28)},
    {SDL_SCANCODE_KP_ENTER, plain, stroke(13, 28)},
    {SDL_SCANCODE_ESCAPE, plain, stroke(27, 1)},
    {SDL_SCANCODE_BACKSPACE, plain, stroke(8, 14)},
    {SDL_SCANCODE_BACKSPACE, ctrl, stroke(127, 14)},
    {SDL_SCANCODE_SPACE, plain, stroke(' ', 57)},
    {SDL_SCANCODE_SLASH, shift, stroke('?', 53)},
    {SDL_SCANCODE_GRAVE, shift, stroke('~', 41)},
    {SDL_SCANCODE_HOME, plain, stroke(0, 71)},
    {SDL_SCANCODE_UP, num, stroke(0, 72)},  // grey keys ignore NumLock
    {SDL_SCANCODE_PAGEUP, plain, stroke(0, 73)},
    {SDL_SCANCODE_LEFT, plain, stroke(0, 75)},
    {SDL_SCANCODE_RIGHT, plain, stroke(0, 77)},
    {SDL_SCANCODE_END, plain, stroke(0, 79)},
    {SDL_SCANCODE_DOWN, plain, stroke(0, 80)},
    {SDL_SCANCODE_PAGEDOWN, plain, stroke(0, 81)},
    {SDL_SCANCODE_INSERT, plain, stroke(0, 82)},
    {SDL_SCANCODE_DELETE, plain, stroke(0, 83)},
    {SDL_SCANCODE_KP_7, plain, stroke(0, 71)},
    {SDL_SCANCODE_KP_7, num, stroke('7', 71)},
    {SDL_SCANCODE_KP_7, num_shift, stroke(0, 71)},
    {SDL_SCANCODE_KP_7, shift, stroke('7', 71)},
    {SDL_SCANCODE_KP_PERIOD, num, stroke('.', 83)},
    {SDL_SCANCODE_KP_MULTIPLY, plain, stroke('*', 55)},
    {SDL_SCANCODE_KP_MINUS, plain, stroke('-', 74)},
    {SDL_SCANCODE_KP_PLUS, plain, stroke('+', 78)},
    {SDL_SCANCODE_LEFT, ctrl, stroke(0, 115)},
    {SDL_SCANCODE_RIGHT, ctrl, stroke(0, 116)},
    {SDL_SCANCODE_END, ctrl, stroke(0, 117)},
    {SDL_SCANCODE_PAGEDOWN, ctrl, stroke(0, 118)},
    {SDL_SCANCODE_HOME, ctrl, stroke(0, 119)},
    {SDL_SCANCODE_PAGEUP, ctrl, stroke(0, 132)},
    {SDL_SCANCODE_KP_9, ctrl, stroke(0, 132)},
    {SDL_SCANCODE_LSHIFT, plain, only(Kind::modifier)},
    {SDL_SCANCODE_RSHIFT, shift, only(Kind::modifier)},
    {SDL_SCANCODE_LCTRL, ctrl, only(Kind::modifier)},
    {SDL_SCANCODE_RCTRL, plain, only(Kind::modifier)},
    {SDL_SCANCODE_LALT, alt, only(Kind::modifier)},
    {SDL_SCANCODE_RALT, plain, only(Kind::modifier)},
    {SDL_SCANCODE_CAPSLOCK, caps, only(Kind::modifier)},
    {SDL_SCANCODE_NUMLOCKCLEAR, num, only(Kind::modifier)},
    {SDL_SCANCODE_SCROLLLOCK, plain, only(Kind::modifier)},
    {SDL_SCANCODE_PAUSE, plain, only(Kind::pause)},
    {SDL_SCANCODE_NUMLOCKCLEAR, ctrl, only(Kind::pause)},
    {SDL_SCANCODE_PAUSE, ctrl, only(Kind::ctrl_break)},
    {SDL_SCANCODE_SCROLLLOCK, ctrl, only(Kind::ctrl_break)},
    {SDL_SCANCODE_PRINTSCREEN, ctrl, only(Kind::print_echo, 114)},
    {SDL_SCANCODE_PRINTSCREEN, plain, only(Kind::other_down)},
    {SDL_SCANCODE_LGUI, plain, only(Kind::other_down)},
    {SDL_SCANCODE_APPLICATION, plain, only(Kind::other_down)},
};

// Each case is one key_down on a fresh translator, so the order of the table does not matter and
// an Alt entry cannot leak from one row into the next.
TEST(KeyTranslator, GivesThePcCodesOfEachCombination) {
  for (const Case& c : cases) {
    KeyTranslator keys;
    const std::optional<KeyEvent> got = keys.key_down(c.key, c.mods);
    // Must be the asserting form: the lines below dereference the result, and an empty optional
    // has no event to read.
    ASSERT_TRUE(got.has_value()) << SDL_GetScancodeName(c.key);
    EXPECT_EQ(*got, c.expected) << SDL_GetScancodeName(c.key) << " shift " << c.mods.shift
                                << " ctrl " << c.mods.ctrl << " alt " << c.mods.alt << ": got kind "
                                << static_cast<int>(got->kind) << " char "
                                << static_cast<int>(got->character) << " scan "
                                << static_cast<int>(got->scan);
  }
}

// The code builds up one decimal digit at a time and is reduced modulo 256 at each step: 1, 13,
// 130 for the first entry. For 301 it runs 3, 30, then 301 - 256 = 45.
TEST(KeyTranslator, AltWithKeypadDigitsTypesACodeWhenAltGoesUp) {
  // on_release is what letting go of Alt gives; nullopt stands for a typed code that came to 0,
  // which queues no keystroke.
  struct Entry {
    std::vector<SDL_Scancode> digits;
    std::optional<KeyEvent> on_release;
  };
  const Entry entries[] = {
      {{SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_0}, stroke(130, 0)},
      {{SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_5, SDL_SCANCODE_KP_5}, stroke(255, 0)},
      {{SDL_SCANCODE_KP_3, SDL_SCANCODE_KP_0, SDL_SCANCODE_KP_1}, stroke(45, 0)},  // 301 mod 256
      {{SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_5, SDL_SCANCODE_KP_6}, std::nullopt},   // 256: code 0
  };
  for (const Entry& e : entries) {
    KeyTranslator keys;
    EXPECT_EQ(keys.key_down(SDL_SCANCODE_LALT, alt), only(Kind::modifier));
    for (SDL_Scancode digit : e.digits)
      EXPECT_EQ(keys.key_down(digit, alt), only(Kind::other_down));  // a key, but no keystroke
    // Releasing a digit must neither give an event nor end the entry; the code is delivered only
    // when Alt itself goes up.
    EXPECT_EQ(keys.key_up(SDL_SCANCODE_KP_1), std::nullopt);
    EXPECT_EQ(keys.key_up(SDL_SCANCODE_LALT), e.on_release);
    EXPECT_EQ(keys.key_up(SDL_SCANCODE_LALT), std::nullopt);  // given once
  }
  KeyTranslator keys;
  // Starts an entry with the digit 6, so that there is something for the next key to spoil.
  keys.key_down(SDL_SCANCODE_KP_6, alt);
  EXPECT_EQ(keys.key_down(SDL_SCANCODE_A, alt), stroke(0, 30));  // another key spoils it
  EXPECT_EQ(keys.key_up(SDL_SCANCODE_LALT), std::nullopt);
  EXPECT_EQ(keys.key_up(SDL_SCANCODE_LALT), std::nullopt);
}

// Every key text poll_key can give must be reachable from some key: each scan code of the
// extended-key list, and each character code 1 to 255.
TEST(KeyTranslator, ReachesEveryKeyTextOfTheExtendedListAndEveryCharacter) {
  std::set<int> scans;
  std::set<int> characters;
  const KeyMods combos[] = {plain, shift, ctrl, alt, caps, num};
  // Runs over the numbers SDL gives no key as well; those fall through to other_down and add
  // nothing to either set.
  for (int k = 0; k < SDL_NUM_SCANCODES; ++k) {
    for (const KeyMods& mods : combos) {
      KeyTranslator keys;
      const auto got = keys.key_down(static_cast<SDL_Scancode>(k), mods);
      if (!got) continue;
      // A character of 0 marks an extended key, told apart by its scan code alone, so the two sets
      // never mix the two sorts of code.
      if (got->kind == Kind::keystroke && got->character == 0) scans.insert(got->scan);
      if (got->kind == Kind::keystroke && got->character != 0) characters.insert(got->character);
      // Scan code 114 comes only from Ctrl with PrtSc, as a print_echo; without this line the
      // range 84 to 140 below would have a gap.
      if (got->kind == Kind::print_echo) scans.insert(got->scan);
    }
  }
  // Ctrl with 2, Shift with Tab, then the cursor keys. 74, 76 and 78 are left out; the check runs
  // one way only, so extra codes the keys give do not fail it.
  std::set<int> listed = {3, 15, 71, 72, 73, 75, 77, 79, 80, 81, 82, 83};
  // Alt with the letter rows: Q to P here, then A to L and Z to M.
  for (int s = 16; s <= 25; ++s) listed.insert(s);
  for (int s = 30; s <= 38; ++s) listed.insert(s);
  for (int s = 44; s <= 50; ++s) listed.insert(s);
  for (int s = 59; s <= 68; ++s) listed.insert(s);
  // F1 to F10 with Shift, Ctrl and Alt fill 84 to 113; the rest are 114, Ctrl with cursor keys,
  // Alt with the digit row, minus and equals, and F11 and F12.
  for (int s = 84; s <= 140; ++s) listed.insert(s);
  for (int s : listed) EXPECT_TRUE(scans.contains(s)) << "no key gives NUL and " << s;
  // Codes the keys do not give directly come from Alt and the keypad.
  for (int code = 1; code < 256; ++code) {
    if (characters.contains(code)) continue;
    KeyTranslator keys;
    keys.key_down(SDL_SCANCODE_LALT, alt);
    // Digits go in most significant first, so 200 is typed as 2, 0, 0. Zero needs its own case
    // because SDL numbers KP_1 to KP_9 in a row and puts KP_0 after them.
    for (char digit : std::to_string(code))
      keys.key_down(digit == '0' ? SDL_SCANCODE_KP_0
                                 : static_cast<SDL_Scancode>(SDL_SCANCODE_KP_1 + (digit - '1')),
                    alt);
    // The scan code is 0, which tells a typed code from the same character given by a key.
    EXPECT_EQ(keys.key_up(SDL_SCANCODE_LALT), stroke(code, 0)) << code;
  }
}

}  // namespace
}  // namespace platform::window
