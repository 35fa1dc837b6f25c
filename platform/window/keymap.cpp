#include "platform/window/keymap.h"

namespace platform::window {
namespace {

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
const PadKey* keypad_key(SDL_Scancode key) {
  switch (key) {
    case SDL_SCANCODE_KP_7: return &pad_home;
    case SDL_SCANCODE_KP_8: return &pad_up;
    case SDL_SCANCODE_KP_9: return &pad_pgup;
    case SDL_SCANCODE_KP_4: return &pad_left;
    case SDL_SCANCODE_KP_5: return &pad_five;
    case SDL_SCANCODE_KP_6: return &pad_right;
    case SDL_SCANCODE_KP_1: return &pad_end;
    case SDL_SCANCODE_KP_2: return &pad_down;
    case SDL_SCANCODE_KP_3: return &pad_pgdn;
    case SDL_SCANCODE_KP_0: return &pad_ins;
    case SDL_SCANCODE_KP_PERIOD: return &pad_del;
    default: return nullptr;
  }
}

// The grey cursor keys: the same scan codes as the keypad keys, never a character.
const PadKey* grey_key(SDL_Scancode key) {
  switch (key) {
    case SDL_SCANCODE_HOME: return &pad_home;
    case SDL_SCANCODE_UP: return &pad_up;
    case SDL_SCANCODE_PAGEUP: return &pad_pgup;
    case SDL_SCANCODE_LEFT: return &pad_left;
    case SDL_SCANCODE_RIGHT: return &pad_right;
    case SDL_SCANCODE_END: return &pad_end;
    case SDL_SCANCODE_DOWN: return &pad_down;
    case SDL_SCANCODE_PAGEDOWN: return &pad_pgdn;
    case SDL_SCANCODE_INSERT: return &pad_ins;
    case SDL_SCANCODE_DELETE: return &pad_del;
    default: return nullptr;
  }
}

int keypad_digit(SDL_Scancode key) {
  switch (key) {
    case SDL_SCANCODE_KP_0: return 0;
    case SDL_SCANCODE_KP_1: return 1;
    case SDL_SCANCODE_KP_2: return 2;
    case SDL_SCANCODE_KP_3: return 3;
    case SDL_SCANCODE_KP_4: return 4;
    case SDL_SCANCODE_KP_5: return 5;
    case SDL_SCANCODE_KP_6: return 6;
    case SDL_SCANCODE_KP_7: return 7;
    case SDL_SCANCODE_KP_8: return 8;
    case SDL_SCANCODE_KP_9: return 9;
    default: return -1;
  }
}

bool is_alt(SDL_Scancode key) { return key == SDL_SCANCODE_LALT || key == SDL_SCANCODE_RALT; }

// The codes of the keys that give keystrokes through the plain/Shift/Ctrl/Alt table.
std::optional<KeyCodes> table_codes(SDL_Scancode key) {
  if (key >= SDL_SCANCODE_A && key <= SDL_SCANCODE_Z) {
    const int i = key - SDL_SCANCODE_A;
    const std::uint8_t scan = letter_scan[i];
    // Upper and lower case are swapped by CapsLock in key_down.
    return KeyCodes{ch(static_cast<std::uint8_t>('a' + i), scan),
                    ch(static_cast<std::uint8_t>('A' + i), scan),
                    ch(static_cast<std::uint8_t>(1 + i), scan), ext(scan)};
  }
  if (key >= SDL_SCANCODE_1 && key <= SDL_SCANCODE_0) {
    const int i = key - SDL_SCANCODE_1;  // 0 for "1" ... 9 for "0"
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
  if (key >= SDL_SCANCODE_F1 && key <= SDL_SCANCODE_F10) {
    const int i = key - SDL_SCANCODE_F1;
    return KeyCodes{ext(static_cast<std::uint8_t>(59 + i)), ext(static_cast<std::uint8_t>(84 + i)),
                    ext(static_cast<std::uint8_t>(94 + i)),
                    ext(static_cast<std::uint8_t>(104 + i))};
  }
  switch (key) {
    case SDL_SCANCODE_F11: return KeyCodes{ext(133), ext(135), ext(137), ext(139)};
    case SDL_SCANCODE_F12: return KeyCodes{ext(134), ext(136), ext(138), ext(140)};
    case SDL_SCANCODE_MINUS: return KeyCodes{ch('-', 12), ch('_', 12), ch(0x1F, 12), ext(130)};
    case SDL_SCANCODE_EQUALS: return KeyCodes{ch('=', 13), ch('+', 13), none, ext(131)};
    case SDL_SCANCODE_BACKSPACE: return KeyCodes{ch(8, 14), ch(8, 14), ch(127, 14), ext(14)};
    case SDL_SCANCODE_TAB: return KeyCodes{ch(9, 15), ext(15), ext(148), ext(165)};
    case SDL_SCANCODE_RETURN: return KeyCodes{ch(13, 28), ch(13, 28), ch(10, 28), ext(28)};
    case SDL_SCANCODE_ESCAPE: return KeyCodes{ch(27, 1), ch(27, 1), ch(27, 1), ext(1)};
    case SDL_SCANCODE_LEFTBRACKET: return KeyCodes{ch('[', 26), ch('{', 26), ch(27, 26), ext(26)};
    case SDL_SCANCODE_RIGHTBRACKET: return KeyCodes{ch(']', 27), ch('}', 27), ch(29, 27), ext(27)};
    case SDL_SCANCODE_BACKSLASH: return KeyCodes{ch('\\', 43), ch('|', 43), ch(28, 43), ext(43)};
    case SDL_SCANCODE_NONUSBACKSLASH: return KeyCodes{ch('\\', 86), ch('|', 86), ch(28, 86), none};
    case SDL_SCANCODE_SEMICOLON: return KeyCodes{ch(';', 39), ch(':', 39), none, ext(39)};
    case SDL_SCANCODE_APOSTROPHE: return KeyCodes{ch('\'', 40), ch('"', 40), none, ext(40)};
    case SDL_SCANCODE_GRAVE: return KeyCodes{ch('`', 41), ch('~', 41), none, ext(41)};
    case SDL_SCANCODE_COMMA: return KeyCodes{ch(',', 51), ch('<', 51), none, ext(51)};
    case SDL_SCANCODE_PERIOD: return KeyCodes{ch('.', 52), ch('>', 52), none, ext(52)};
    case SDL_SCANCODE_SLASH: return KeyCodes{ch('/', 53), ch('?', 53), none, ext(53)};
    case SDL_SCANCODE_SPACE: return KeyCodes{ch(' ', 57), ch(' ', 57), ch(' ', 57), ch(' ', 57)};
    case SDL_SCANCODE_KP_MULTIPLY: return KeyCodes{ch('*', 55), ch('*', 55), ext(150), ext(55)};
    case SDL_SCANCODE_KP_MINUS: return KeyCodes{ch('-', 74), ch('-', 74), ext(142), ext(74)};
    case SDL_SCANCODE_KP_PLUS: return KeyCodes{ch('+', 78), ch('+', 78), ext(144), ext(78)};
    // The enhanced keyboard's grey keypad keys, as the BIOS's compatible read gives them.
    case SDL_SCANCODE_KP_DIVIDE: return KeyCodes{ch('/', 53), ch('/', 53), ext(149), ext(164)};
    case SDL_SCANCODE_KP_ENTER: return KeyCodes{ch(13, 28), ch(13, 28), ch(10, 28), ext(166)};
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

std::optional<KeyEvent> KeyTranslator::key_down(SDL_Scancode key, const KeyMods& mods) {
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
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_CAPSLOCK:
      return event(Kind::modifier);
    case SDL_SCANCODE_NUMLOCKCLEAR:
      // Ctrl with NumLock is the older keyboards' Pause.
      return event(mods.ctrl ? Kind::pause : Kind::modifier);
    case SDL_SCANCODE_SCROLLLOCK:
      // Ctrl with ScrollLock is the older keyboards' Break.
      return mods.ctrl ? event(Kind::ctrl_break) : event(Kind::modifier);
    case SDL_SCANCODE_PAUSE:
      return event(mods.ctrl ? Kind::ctrl_break : Kind::pause);
    case SDL_SCANCODE_PRINTSCREEN:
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
  const bool letter = key >= SDL_SCANCODE_A && key <= SDL_SCANCODE_Z;
  const bool upper = letter ? mods.shift != mods.caps_lock : mods.shift;
  return from_stroke(upper ? codes->shift : codes->plain);
}

std::optional<KeyEvent> KeyTranslator::key_up(SDL_Scancode key) {
  if (!is_alt(key) || !alt_entry_) return std::nullopt;
  alt_entry_ = false;
  if (alt_code_ == 0) return std::nullopt;
  return event(Kind::keystroke, static_cast<std::uint8_t>(alt_code_), 0);
}

}  // namespace platform::window
