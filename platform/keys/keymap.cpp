/*
 * Turns key positions into PC keyboard events, and browser key codes into key positions. A key
 * press is tried first as a digit of an Alt code, then as a key with a fixed kind of event, and
 * last against the PC key table with the shift states applied. An Alt code builds up in the
 * translator's two fields over successive presses and comes out as one keystroke when Alt is
 * released, so one translator must see presses and releases in order. The browser lookup keeps no
 * state, but leans on the runs of consecutive numbers in KeyPosition.
 */
#include "platform/keys/keymap.h"

#include "platform/keys/pc_keys.h"

namespace platform::keys {
namespace {

using P = KeyPosition;

constexpr int number(KeyPosition key) { return static_cast<int>(key); }

using Kind = KeyEvent::Kind;

// Gives -1 for a key that is no keypad digit, which key_down uses as its test. In the numbering
// kp_0 comes after kp_9, so the digit can't be had by subtracting kp_0.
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

KeyEvent event(Kind kind, std::uint8_t character = 0, std::uint8_t scan = 0) {
  return KeyEvent{kind, character, scan};
}

}  // namespace

std::optional<KeyEvent> KeyTranslator::key_down(KeyPosition key, const KeyMods& mods) {
  // Alt held with keypad digits types a character code; the digits themselves queue nothing.
  const int digit = keypad_digit(key);
  if (mods.alt && digit >= 0) {
    // The first digit replaces what an earlier entry left; later ones move it up a decimal place.
    // Reducing at each step keeps a long entry from overflowing: 3, 2, 1 goes 3, 32, 321 % 256 =
    // 65.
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
    // With Alt down as well, the key falls through to other_down.
    case P::printscreen:
      // Ctrl with PrtSc: the printer echo switch, whose keystroke would be scan code 114.
      if (mods.ctrl && !mods.alt) return event(Kind::print_echo, 0, 114);
      return event(Kind::other_down);
    default:
      break;
  }

  const PcKey* codes = pc_key_at(key);
  if (codes == nullptr) return event(Kind::other_down);
  // A lock reverses Shift only on the keys it governs: with Caps Lock on, Shift and a Lock::caps
  // key count as unshifted, while a Lock::num key ignores Caps Lock.
  bool shifted = mods.shift;
  if (codes->lock == Lock::caps) shifted = mods.shift != mods.caps_lock;
  if (codes->lock == Lock::num) shifted = mods.shift != mods.num_lock;
  return codes->with(strongest(shifted, mods.ctrl, mods.alt)).event();
}

std::optional<KeyEvent> KeyTranslator::key_up(KeyPosition key) {
  // Releasing either Alt ends the entry, even if the other is still held.
  if (!is_alt(key) || !alt_entry_) return std::nullopt;
  // Cleared before the zero test, so that a code of 0 ends its entry too. Typing 256 also comes to
  // 0 and gives no keystroke.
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
  // Holds only inside a run of consecutive positions, so each caller checks its range first.
  const auto offset = [](KeyPosition first, int i) {
    return static_cast<KeyPosition>(number(first) + i);
  };
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
    return offset(P::a, code[3] - 'A');
  // The 0 key is numbered after 9, so it is picked out by itself; Digit7 gives d1 + 6, which is
  // d7.
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
    return code[5] == '0' ? P::d0 : offset(P::d1, code[5] - '1');
  // Numpad0 was already matched by name, since kp_0 doesn't come before kp_1.
  if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '1' && code[6] <= '9')
    return offset(P::kp_1, code[6] - '1');
  // At most two digits get through, so n stays below 100; F13 and up parse but give nothing.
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
