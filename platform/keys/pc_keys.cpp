#include "platform/keys/pc_keys.h"

#include <array>

namespace platform::keys {
namespace {

using P = KeyPosition;

constexpr Stroke ch(std::uint8_t character, std::uint8_t scan) { return {true, character, scan}; }
constexpr Stroke ext(std::uint8_t scan) { return {true, 0, scan}; }
constexpr Stroke none{};

constexpr P at(P first, int i) { return static_cast<P>(static_cast<int>(first) + i); }

constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view upper_letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The letters' scan codes, A to Z: the rows Q..P (16 to 25), A..L (30 to 38), Z..M (44 to 50).
constexpr std::uint8_t letter_scan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                          49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
constexpr std::string_view digits = "1234567890";
constexpr std::string_view shifted_digits = "!@#$%^&*()";
constexpr std::string_view function_names[12] = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                  "F7", "F8", "F9", "F10", "F11", "F12"};

// The keypad keys that double as cursor keys: their scan codes (the grey cursor keys of the
// enhanced keyboard give the same ones), the digit with NumLock, and the scan codes with
// Ctrl and (grey keys only) with Alt.
struct Pad {
  std::string_view name;
  P grey;  // the grey key of the same function (the keypad 5 has none: its own position)
  P keypad;
  std::uint8_t scan;
  std::uint8_t digit;
  std::uint8_t ctrl_scan;
  std::uint8_t alt_scan;
};
constexpr Pad pads[] = {
    {"Home", P::home, P::kp_7, 71, '7', 119, 151},     {"Up", P::up, P::kp_8, 72, '8', 141, 152},
    {"PgUp", P::pageup, P::kp_9, 73, '9', 132, 153},   {"Left", P::left, P::kp_4, 75, '4', 115, 155},
    {"Right", P::right, P::kp_6, 77, '6', 116, 157},   {"End", P::end, P::kp_1, 79, '1', 117, 159},
    {"Down", P::down, P::kp_2, 80, '2', 145, 160},     {"PgDn", P::pagedown, P::kp_3, 81, '3', 118, 161},
    {"Ins", P::insert, P::kp_0, 82, '0', 146, 162},    {"Del", P::delete_key, P::kp_period, 83, '.', 147, 163},
};
constexpr Pad pad_five{"", P::kp_5, P::kp_5, 76, '5', 143, 0};

constexpr std::size_t key_count = 26 + 10 + 17 + 12 + 5 + 10 + 11;

constexpr std::array<PcKey, key_count> table = [] {
  std::array<PcKey, key_count> t{};
  std::size_t n = 0;
  auto add = [&](PcKey key) { t[n++] = key; };
  for (int i = 0; i < 26; ++i) {
    const std::uint8_t scan = letter_scan[i];
    const auto c = static_cast<std::uint8_t>(letters[static_cast<std::size_t>(i)]);
    add({letters.substr(static_cast<std::size_t>(i), 1), at(P::a, i), ch(c, scan),
         ch(static_cast<std::uint8_t>(upper_letters[static_cast<std::size_t>(i)]), scan),
         ch(static_cast<std::uint8_t>(1 + i), scan), ext(scan), Lock::caps});
  }
  for (int i = 0; i < 10; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const auto scan = static_cast<std::uint8_t>(2 + i);
    Stroke ctrl = none;
    if (i == 1) ctrl = ext(3);          // Ctrl with 2: NUL
    if (i == 5) ctrl = ch(0x1E, scan);  // Ctrl with 6: RS
    add({digits.substr(u, 1), at(P::d1, i), ch(static_cast<std::uint8_t>(digits[u]), scan),
         ch(static_cast<std::uint8_t>(shifted_digits[u]), scan), ctrl,
         ext(static_cast<std::uint8_t>(120 + i))});
  }
  add({"-", P::minus, ch('-', 12), ch('_', 12), ch(0x1F, 12), ext(130)});
  add({"=", P::equals, ch('=', 13), ch('+', 13), none, ext(131)});
  add({"[", P::leftbracket, ch('[', 26), ch('{', 26), ch(27, 26), ext(26)});
  add({"]", P::rightbracket, ch(']', 27), ch('}', 27), ch(29, 27), ext(27)});
  add({"\\", P::backslash, ch('\\', 43), ch('|', 43), ch(28, 43), ext(43)});
  add({";", P::semicolon, ch(';', 39), ch(':', 39), none, ext(39)});
  add({"'", P::apostrophe, ch('\'', 40), ch('"', 40), none, ext(40)});
  add({"`", P::grave, ch('`', 41), ch('~', 41), none, ext(41)});
  add({",", P::comma, ch(',', 51), ch('<', 51), none, ext(51)});
  add({".", P::period, ch('.', 52), ch('>', 52), none, ext(52)});
  add({"/", P::slash, ch('/', 53), ch('?', 53), none, ext(53)});
  add({"", P::nonusbackslash, ch('\\', 86), ch('|', 86), ch(28, 86), none});
  add({"Esc", P::escape, ch(27, 1), ch(27, 1), ch(27, 1), ext(1)});
  add({"Enter", P::return_key, ch(13, 28), ch(13, 28), ch(10, 28), ext(28)});
  add({"Space", P::space, ch(' ', 57), ch(' ', 57), ch(' ', 57), ch(' ', 57)});
  add({"Tab", P::tab, ch(9, 15), ext(15), ext(148), ext(165)});
  add({"Backspace", P::backspace, ch(8, 14), ch(8, 14), ch(127, 14), ext(14)});
  for (int i = 0; i < 10; ++i) {
    add({function_names[i], at(P::f1, i), ext(static_cast<std::uint8_t>(59 + i)),
         ext(static_cast<std::uint8_t>(84 + i)), ext(static_cast<std::uint8_t>(94 + i)),
         ext(static_cast<std::uint8_t>(104 + i))});
  }
  add({"F11", P::f11, ext(133), ext(135), ext(137), ext(139)});
  add({"F12", P::f12, ext(134), ext(136), ext(138), ext(140)});
  // The grey keypad keys, as the BIOS's compatible read gives them.
  add({"", P::kp_multiply, ch('*', 55), ch('*', 55), ext(150), ext(55)});
  add({"", P::kp_minus, ch('-', 74), ch('-', 74), ext(142), ext(74)});
  add({"", P::kp_plus, ch('+', 78), ch('+', 78), ext(144), ext(78)});
  add({"", P::kp_divide, ch('/', 53), ch('/', 53), ext(149), ext(164)});
  add({"", P::kp_enter, ch(13, 28), ch(13, 28), ch(10, 28), ext(166)});
  // The grey cursor keys: never a character, Shift changes nothing.
  for (const Pad& p : pads) {
    add({p.name, p.grey, ext(p.scan), ext(p.scan), ext(p.ctrl_scan), ext(p.alt_scan)});
  }
  // The keypad: the digit with NumLock (or Shift without it); with Alt its digits type a
  // character code (see KeyTranslator), so no stroke of its own.
  for (const Pad& p : pads) {
    add({"", p.keypad, ext(p.scan), ch(p.digit, p.scan), ext(p.ctrl_scan), none, Lock::num});
  }
  add({"", pad_five.keypad, ext(pad_five.scan), ch(pad_five.digit, pad_five.scan),
       ext(pad_five.ctrl_scan), none, Lock::num});
  return t;
}();

static_assert(table[key_count - 1].position == P::kp_5, "every row filled");

}  // namespace

std::span<const PcKey> pc_keys() { return table; }

const PcKey* pc_key_at(KeyPosition position) {
  for (const PcKey& key : table) {
    if (key.position == position) return &key;
  }
  return nullptr;
}

const PcKey* function_key_row(int number) {
  if (number < 1 || number > 12) return nullptr;
  return pc_key_at(at(P::f1, number - 1));
}

const PcKey* function_key_after_escape(std::uint8_t character) {
  if (character >= '1' && character <= '9') return function_key_row(character - '0');
  if (character == '0') return function_key_row(10);
  return nullptr;
}

std::optional<KeyWith> key_typing(std::uint8_t character) {
  if (character == 0 || character > 127) return std::nullopt;
  for (const PcKey& key : table) {
    if (key.lock == Lock::num) break;  // the keypad comes last and types no character first
    for (const Modifier m : {Modifier::none, Modifier::shift}) {
      const Stroke& s = key.with(m);
      if (s.present && s.character == character) return KeyWith{&key, m};
    }
  }
  for (const PcKey& key : table) {
    const Stroke& s = key.ctrl;
    if (s.present && s.character == character) return KeyWith{&key, Modifier::ctrl};
  }
  return std::nullopt;
}

}  // namespace platform::keys
