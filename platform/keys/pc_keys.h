// The PC keyboard's codes, once for every way a key reaches the programs: the terminal's
// bytes, the window's and the web page's key positions, and the key names of a script. Each
// key of a US keyboard with the keystroke (character code and scan code) that the keyboard
// BIOS queues for it plain, with Shift, with Ctrl and with Alt.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/host.h"
#include "platform/keys/keymap.h"

namespace platform::keys {

/// One combination's keystroke: character code and scan code, or none at all (the BIOS
/// queues nothing for it, e.g. Ctrl with 1).
struct Stroke {
  bool present = false;
  std::uint8_t character = 0;
  std::uint8_t scan = 0;

  /// The keystroke, or a key going down that queues nothing.
  constexpr KeyEvent event() const {
    return present ? KeyEvent{KeyEvent::Kind::keystroke, character, scan}
                   : KeyEvent{KeyEvent::Kind::other_down, 0, 0};
  }
};

/// The modifier that decides a keystroke. When several are held the BIOS's choice is Alt
/// over Ctrl over Shift (see `strongest`).
enum class Modifier : std::uint8_t { none, shift, ctrl, alt };

constexpr Modifier strongest(bool shift, bool ctrl, bool alt) {
  return alt ? Modifier::alt : ctrl ? Modifier::ctrl : shift ? Modifier::shift : Modifier::none;
}

/// The lock key that swaps a key's plain and Shift strokes while it is on.
enum class Lock : std::uint8_t { none, caps, num };

struct PcKey {
  std::string_view name;  // in a key script ("F1", "PgUp"); a character key's is its character
  KeyPosition position;
  Stroke plain, shift, ctrl, alt;
  Lock lock = Lock::none;

  constexpr const Stroke& with(Modifier m) const {
    switch (m) {
      case Modifier::shift: return shift;
      case Modifier::ctrl: return ctrl;
      case Modifier::alt: return alt;
      case Modifier::none: break;
    }
    return plain;
  }
};

/// Every key that queues keystrokes: the letters, the digit row, the other character keys,
/// Esc, Enter, Space, Tab and Backspace, F1 to F12, the grey cursor keys, and last the
/// keypad.
std::span<const PcKey> pc_keys();

/// The key at `position`; nullptr for a key that queues no keystroke of its own (Shift,
/// the lock keys, Pause, PrtSc) or is not on the PC's keyboard.
const PcKey* pc_key_at(KeyPosition position);

/// F1 to F12 by number; nullptr for any other number.
const PcKey* function_key_row(int number);

/// The function key that Esc and then `character` stand for, for keyboards and terminals
/// that keep the real keys for themselves: the digits 1 to 9 give F1 to F9 and 0 gives F10.
/// nullptr for any other character. The terminal's decoder and the web page (through the
/// page module's web_escape_key) both ask here.
const PcKey* function_key_after_escape(std::uint8_t character);

/// A key and the modifier with which it gives a keystroke.
struct KeyWith {
  const PcKey* key = nullptr;
  Modifier modifier = Modifier::none;
  constexpr const Stroke& stroke() const { return key->with(modifier); }
};

/// The key that types `character` (1 to 127): the main block's key that gives it plain or
/// with Shift ('*' is Shift with 8, not the keypad's), else the one that gives it with Ctrl
/// (10 is Ctrl with J, not with Enter). Nothing for a code no key types.
std::optional<KeyWith> key_typing(std::uint8_t character);

}  // namespace platform::keys
