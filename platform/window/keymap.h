// Key decoding for the window: SDL scancodes (the key's place on the keyboard, not its
// label) to the keyboard events of the PC, with the character and scan codes the PC's
// keyboard BIOS would queue for a US keyboard. The layout is fixed on purpose: the programs
// were written for that BIOS, and a key's codes must not depend on the desktop's keymap.
#pragma once

#include <SDL2/SDL_scancode.h>

#include <cstdint>
#include <optional>

#include "platform/host.h"

namespace platform::window {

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
  std::optional<KeyEvent> key_down(SDL_Scancode key, const KeyMods& mods);

  /// A key went up. Only the end of an Alt + keypad-digits entry gives an event: the
  /// keystroke of the code typed (modulo 256), when it is not 0.
  std::optional<KeyEvent> key_up(SDL_Scancode key);

 private:
  bool alt_entry_ = false;
  unsigned alt_code_ = 0;
};

}  // namespace platform::window
