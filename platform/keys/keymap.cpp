#include "platform/keys/keymap.h"

namespace platform::keys {
namespace {

using P = KeyPosition;

constexpr int number(KeyPosition key) { return static_cast<int>(key); }

using Kind = KeyEvent::Kind;

// One combination's keystroke: character code and scan code, or none at all (the BIOS
// queues nothing for it, e.g. Ctrl with 1).
struct Stroke {
  bool present = false;
  std::uint8_t character = 0;
  std::uint8_t scan = 0;
};

constexpr Stroke ch(std::uint8_t character, std::uint8_t scan) { return {true, character, scan}; }
constexpr Stroke ext(std::uint8_t scan) { return {true, 0, scan}; }
constexpr Stroke none{};

// What one key gives plain, with Shift, with Ctrl and with Alt. Alt wins over Ctrl, Ctrl
// over Shift, as in the keyboard BIOS.
struct KeyCodes {
  Stroke plain, shift, ctrl, alt;
};

// Letters by SDL order (A..Z) and their PC scan codes.
constexpr std::uint8_t letter_scan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                          49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// The keypad keys that double as cursor keys (PC scan codes 71 to 83), with the codes the
// enhanced keyboard's BIOS gives their combinations.
struct PadKey {
  std::uint8_t scan;
  std::uint8_t digit;      // with NumLock (or Shift without it)
  std::uint8_t ctrl_scan;  // Ctrl with the cursor function
  std::uint8_t alt_scan;   // Alt with the grey key of the same function (0: the key has none)
};
constexpr PadKey pad_home{71, '7', 119, 151};
constexpr PadKey pad_up{72, '8', 141, 152};
constexpr PadKey pad_pgup{73, '9', 132, 153};
constexpr PadKey pad_left{75, '4', 115, 155};
constexpr PadKey pad_five{76, '5', 143, 0};
constexpr PadKey pad_right{77, '6', 116, 157};
constexpr PadKey pad_end{79, '1', 117, 159};
constexpr PadKey pad_down{80, '2', 145, 160};
constexpr PadKey pad_pgdn{81, '3', 118, 161};
constexpr PadKey pad_ins{82, '0', 146, 162};
constexpr PadKey pad_del{83, '.', 147, 163};

// The keypad key behind an SDL keypad scancode, or nullptr.
const PadKey* keypad_key(KeyPosition key) {
  switch (key) {
    case P::kp_7: return &pad_home;
    case P::kp_8: return &pad_up;
    case P::kp_9: return &pad_pgup;
    case P::kp_4: return &pad_left;
    case P::kp_5: return &pad_five;
    case P::kp_6: return &pad_right;
    case P::kp_1: return &pad_end;
    case P::kp_2: return &pad_down;
    case P::kp_3: return &pad_pgdn;
    case P::kp_0: return &pad_ins;
    case P::kp_period: return &pad_del;
    default: return nullptr;
  }
}

// The grey cursor keys: the same scan codes as the keypad keys, never a character.
const PadKey* grey_key(KeyPosition key) {
  switch (key) {
    case P::home: return &pad_home;
    case P::up: return &pad_up;
    case P::pageup: return &pad_pgup;
    case P::left: return &pad_left;
    case P::right: return &pad_right;
    case P::end: return &pad_end;
    case P::down: return &pad_down;
    case P::pagedown: return &pad_pgdn;
    case P::insert: return &pad_ins;
    case P::delete_key: return &pad_del;
    default: return nullptr;
  }
}

int keypad_digit(KeyPosition key) {
  switch (key) {
    case P::kp_0: return 0;
    case P::kp_1: return 1;
    case P::kp_2: return 2;
    case P::kp_3: return 3;
    case P::kp_4: return 4;
    case P::kp_5: return 5;
    case P::kp_6: return 6;
    case P::kp_7: return 7;
    case P::kp_8: return 8;
    case P::kp_9: return 9;
    default: return -1;
  }
}

bool is_alt(KeyPosition key) { return key == P::lalt || key == P::ralt; }

// The codes of the keys that give keystrokes through the plain/Shift/Ctrl/Alt table.
std::optional<KeyCodes> table_codes(KeyPosition key) {
  if (number(key) >= number(P::a) && number(key) <= number(P::z)) {
    const int i = number(key) - number(P::a);
    const std::uint8_t scan = letter_scan[i];
    // Upper and lower case are swapped by CapsLock in key_down.
    return KeyCodes{ch(static_cast<std::uint8_t>('a' + i), scan),
                    ch(static_cast<std::uint8_t>('A' + i), scan),
                    ch(static_cast<std::uint8_t>(1 + i), scan), ext(scan)};
  }
  if (number(key) >= number(P::d1) && number(key) <= number(P::d0)) {
    const int i = number(key) - number(P::d1);  // 0 for "1" ... 9 for "0"
    constexpr char plain[] = "1234567890";
    constexpr char shifted[] = "!@#$%^&*()";
    const auto scan = static_cast<std::uint8_t>(2 + i);
    Stroke ctrl = none;
    if (i == 1) ctrl = ext(3);         // Ctrl with 2: NUL
    if (i == 5) ctrl = ch(0x1E, scan);  // Ctrl with 6: RS
    return KeyCodes{ch(static_cast<std::uint8_t>(plain[i]), scan),
                    ch(static_cast<std::uint8_t>(shifted[i]), scan), ctrl,
                    ext(static_cast<std::uint8_t>(120 + i))};
  }
  if (number(key) >= number(P::f1) && number(key) <= number(P::f10)) {
    const int i = number(key) - number(P::f1);
    return KeyCodes{ext(static_cast<std::uint8_t>(59 + i)), ext(static_cast<std::uint8_t>(84 + i)),
                    ext(static_cast<std::uint8_t>(94 + i)),
                    ext(static_cast<std::uint8_t>(104 + i))};
  }
  switch (key) {
    case P::f11: return KeyCodes{ext(133), ext(135), ext(137), ext(139)};
    case P::f12: return KeyCodes{ext(134), ext(136), ext(138), ext(140)};
    case P::minus: return KeyCodes{ch('-', 12), ch('_', 12), ch(0x1F, 12), ext(130)};
    case P::equals: return KeyCodes{ch('=', 13), ch('+', 13), none, ext(131)};
    case P::backspace: return KeyCodes{ch(8, 14), ch(8, 14), ch(127, 14), ext(14)};
    case P::tab: return KeyCodes{ch(9, 15), ext(15), ext(148), ext(165)};
    case P::return_key: return KeyCodes{ch(13, 28), ch(13, 28), ch(10, 28), ext(28)};
    case P::escape: return KeyCodes{ch(27, 1), ch(27, 1), ch(27, 1), ext(1)};
    case P::leftbracket: return KeyCodes{ch('[', 26), ch('{', 26), ch(27, 26), ext(26)};
    case P::rightbracket: return KeyCodes{ch(']', 27), ch('}', 27), ch(29, 27), ext(27)};
    case P::backslash: return KeyCodes{ch('\\', 43), ch('|', 43), ch(28, 43), ext(43)};
    case P::nonusbackslash: return KeyCodes{ch('\\', 86), ch('|', 86), ch(28, 86), none};
    case P::semicolon: return KeyCodes{ch(';', 39), ch(':', 39), none, ext(39)};
    case P::apostrophe: return KeyCodes{ch('\'', 40), ch('"', 40), none, ext(40)};
    case P::grave: return KeyCodes{ch('`', 41), ch('~', 41), none, ext(41)};
    case P::comma: return KeyCodes{ch(',', 51), ch('<', 51), none, ext(51)};
    case P::period: return KeyCodes{ch('.', 52), ch('>', 52), none, ext(52)};
    case P::slash: return KeyCodes{ch('/', 53), ch('?', 53), none, ext(53)};
    case P::space: return KeyCodes{ch(' ', 57), ch(' ', 57), ch(' ', 57), ch(' ', 57)};
    case P::kp_multiply: return KeyCodes{ch('*', 55), ch('*', 55), ext(150), ext(55)};
    case P::kp_minus: return KeyCodes{ch('-', 74), ch('-', 74), ext(142), ext(74)};
    case P::kp_plus: return KeyCodes{ch('+', 78), ch('+', 78), ext(144), ext(78)};
    // The enhanced keyboard's grey keypad keys, as the BIOS's compatible read gives them.
    case P::kp_divide: return KeyCodes{ch('/', 53), ch('/', 53), ext(149), ext(164)};
    case P::kp_enter: return KeyCodes{ch(13, 28), ch(13, 28), ch(10, 28), ext(166)};
    default: return std::nullopt;
  }
}

KeyEvent event(Kind kind, std::uint8_t character = 0, std::uint8_t scan = 0) {
  return KeyEvent{kind, character, scan};
}

KeyEvent from_stroke(const Stroke& stroke) {
  if (!stroke.present) return event(Kind::other_down);
  return event(Kind::keystroke, stroke.character, stroke.scan);
}

}  // namespace

std::optional<KeyEvent> KeyTranslator::key_down(KeyPosition key, const KeyMods& mods) {
  // Alt held with keypad digits types a character code; the digits themselves queue nothing.
  const int digit = keypad_digit(key);
  if (mods.alt && digit >= 0) {
    alt_code_ = alt_entry_ ? (alt_code_ * 10 + static_cast<unsigned>(digit)) % 256
                           : static_cast<unsigned>(digit);
    alt_entry_ = true;
    return event(Kind::other_down);
  }
  if (!is_alt(key)) alt_entry_ = false;  // any other key spoils a code being typed

  switch (key) {
    case P::lshift:
    case P::rshift:
    case P::lctrl:
    case P::rctrl:
    case P::lalt:
    case P::ralt:
    case P::capslock:
      return event(Kind::modifier);
    case P::numlockclear:
      // Ctrl with NumLock is the older keyboards' Pause.
      return event(mods.ctrl ? Kind::pause : Kind::modifier);
    case P::scrolllock:
      // Ctrl with ScrollLock is the older keyboards' Break.
      return mods.ctrl ? event(Kind::ctrl_break) : event(Kind::modifier);
    case P::pause:
      return event(mods.ctrl ? Kind::ctrl_break : Kind::pause);
    case P::printscreen:
      // Ctrl with PrtSc: the printer echo switch, whose keystroke would be scan code 114.
      if (mods.ctrl && !mods.alt) return event(Kind::print_echo, 0, 114);
      return event(Kind::other_down);
    default:
      break;
  }

  if (const PadKey* pad = keypad_key(key)) {
    if (mods.alt) return event(Kind::other_down);
    if (mods.ctrl) return event(Kind::keystroke, 0, pad->ctrl_scan);
    if (mods.num_lock != mods.shift) return event(Kind::keystroke, pad->digit, pad->scan);
    return event(Kind::keystroke, 0, pad->scan);
  }
  if (const PadKey* grey = grey_key(key)) {
    if (mods.alt) return event(Kind::keystroke, 0, grey->alt_scan);
    if (mods.ctrl) return event(Kind::keystroke, 0, grey->ctrl_scan);
    return event(Kind::keystroke, 0, grey->scan);
  }

  const std::optional<KeyCodes> codes = table_codes(key);
  if (!codes) return event(Kind::other_down);
  if (mods.alt) return from_stroke(codes->alt);
  if (mods.ctrl) return from_stroke(codes->ctrl);
  const bool letter = number(key) >= number(P::a) && number(key) <= number(P::z);
  const bool upper = letter ? mods.shift != mods.caps_lock : mods.shift;
  return from_stroke(upper ? codes->shift : codes->plain);
}

std::optional<KeyEvent> KeyTranslator::key_up(KeyPosition key) {
  if (!is_alt(key) || !alt_entry_) return std::nullopt;
  alt_entry_ = false;
  if (alt_code_ == 0) return std::nullopt;
  return event(Kind::keystroke, static_cast<std::uint8_t>(alt_code_), 0);
}

std::optional<KeyPosition> key_position_from_dom_code(std::string_view code) {
  struct Named {
    std::string_view code;
    KeyPosition key;
  };
  // The codes of the W3C "UI Events KeyboardEvent code" list that the PC keyboard has;
  // letters, digits and function keys are worked out below.
  static constexpr Named named[] = {
      {"Enter", P::return_key},        {"Escape", P::escape},
      {"Backspace", P::backspace},     {"Tab", P::tab},
      {"Space", P::space},             {"Minus", P::minus},
      {"Equal", P::equals},            {"BracketLeft", P::leftbracket},
      {"BracketRight", P::rightbracket}, {"Backslash", P::backslash},
      {"IntlBackslash", P::nonusbackslash}, {"Semicolon", P::semicolon},
      {"Quote", P::apostrophe},        {"Backquote", P::grave},
      {"Comma", P::comma},             {"Period", P::period},
      {"Slash", P::slash},             {"CapsLock", P::capslock},
      {"PrintScreen", P::printscreen}, {"ScrollLock", P::scrolllock},
      {"Pause", P::pause},             {"Insert", P::insert},
      {"Home", P::home},               {"PageUp", P::pageup},
      {"Delete", P::delete_key},       {"End", P::end},
      {"PageDown", P::pagedown},       {"ArrowRight", P::right},
      {"ArrowLeft", P::left},          {"ArrowDown", P::down},
      {"ArrowUp", P::up},              {"NumLock", P::numlockclear},
      {"NumpadDivide", P::kp_divide},  {"NumpadMultiply", P::kp_multiply},
      {"NumpadSubtract", P::kp_minus}, {"NumpadAdd", P::kp_plus},
      {"NumpadEnter", P::kp_enter},    {"Numpad0", P::kp_0},
      {"NumpadDecimal", P::kp_period}, {"ContextMenu", P::application},
      {"ControlLeft", P::lctrl},       {"ShiftLeft", P::lshift},
      {"AltLeft", P::lalt},            {"MetaLeft", P::lgui},
      {"ControlRight", P::rctrl},      {"ShiftRight", P::rshift},
      {"AltRight", P::ralt},           {"MetaRight", P::rgui},
  };
  for (const Named& n : named)
    if (n.code == code) return n.key;
  const auto offset = [](KeyPosition first, int i) {
    return static_cast<KeyPosition>(number(first) + i);
  };
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return offset(P::a, code[3] - 'A');
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return code[5] == '0' ? P::d0 : offset(P::d1, code[5] - '1');
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '1' && code[6] <= '9')
    return offset(P::kp_1, code[6] - '1');
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    int n = 0;
    for (const char c : code.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n >= 1 && n <= 12) return offset(P::f1, n - 1);
  }
  return std::nullopt;
}

}  // namespace platform::keys
