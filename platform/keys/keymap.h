// Key decoding for the window and the web page: a key's place on the keyboard (not its
// label) to the keyboard events of the PC, with the character and scan codes the PC's
// keyboard BIOS would queue for a US keyboard. The layout is fixed on purpose: the programs
// were written for that BIOS, and a key's codes must not depend on the desktop's keymap.
// The codes come from the PC key table (pc_keys.h), which the terminal's decoder and the key
// scripts read too, so a key gives the same codes in the window, the browser, the terminal
// and a script.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/host.h"

namespace platform::keys {

/// A key's place on the keyboard, numbered as the USB HID keyboard usage page numbers it
/// (SDL's scancodes use the same numbers, so the window host converts by a cast).
enum class KeyPosition : std::uint16_t {
  a = 4, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x, y, z,
  d1 = 30, d2, d3, d4, d5, d6, d7, d8, d9, d0,
  return_key = 40, escape, backspace, tab, space, minus, equals, leftbracket, rightbracket,
  backslash, nonushash, semicolon, apostrophe, grave, comma, period, slash, capslock,
  f1 = 58, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
  printscreen = 70, scrolllock, pause, insert, home, pageup, delete_key, end, pagedown,
  right, left, down, up, numlockclear, kp_divide, kp_multiply, kp_minus, kp_plus, kp_enter,
  kp_1, kp_2, kp_3, kp_4, kp_5, kp_6, kp_7, kp_8, kp_9, kp_0, kp_period, nonusbackslash,
  application,
  lctrl = 224, lshift, lalt, lgui, rctrl, rshift, ralt, rgui,
};

/// One more than the highest position number.
inline constexpr int key_position_count = 512;

/// The position a browser's KeyboardEvent.code names ("KeyA", "F6", "Numpad7", ...);
/// nothing for a code that is not on the PC's keyboard.
std::optional<KeyPosition> key_position_from_dom_code(std::string_view code);

/// The shift states in force when a key goes down (the lock keys as toggled).
struct KeyMods {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool caps_lock = false;
  bool num_lock = false;
};

class KeyTranslator {
 public:
  /// A key went down (auto-repeats are not passed in). Nothing when the key gives no event
  /// at all (none do today; kept for keys the window takes for itself).
  std::optional<KeyEvent> key_down(KeyPosition key, const KeyMods& mods);

  /// A key went up. Only the end of an Alt + keypad-digits entry gives an event: the
  /// keystroke of the code typed (modulo 256), when it is not 0.
  std::optional<KeyEvent> key_up(KeyPosition key);

 private:
  bool alt_entry_ = false;
  unsigned alt_code_ = 0;
};

}  // namespace platform::keys
