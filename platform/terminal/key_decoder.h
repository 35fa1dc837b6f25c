// Turns the bytes a terminal sends for key presses into PC key events: the escape sequences
// of function and cursor keys (as terminfo names them and in the common variants of xterm,
// the Linux console, rxvt and PuTTY), ESC-prefixed Alt keys, control codes and UTF-8 text.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/keys/keymap.h"

namespace platform::terminal {

/// Modifier bits of a decoded key, as xterm numbers them (parameter value minus 1).
namespace modifier {
inline constexpr int shift = 1, alt = 2, ctrl = 4;
}

/// The keystroke a named key gives with the modifiers in `mods` (the PC's choice when several
/// are held: Alt over Ctrl over Shift).
KeyEvent function_key(int number, int mods);  // F1..F12
KeyEvent cursor_key(keys::KeyPosition grey_key, int mods);  // Home, Up, ... Del
KeyEvent alt_character(char ascii);       // Alt with a letter, a digit, minus or equals
KeyEvent character_key(std::uint8_t code);  // a byte typed as is (ASCII or a control code)

class KeyDecoder {
 public:
  /// `known` lists extra sequences (from terminfo), each with the key it stands for; they win
  /// over the built-in decoding where both apply.
  explicit KeyDecoder(std::vector<std::pair<std::string, KeyEvent>> known = {});

  /// Adds bytes read from the terminal and decodes every complete key into `out`.
  void feed(std::string_view bytes, std::deque<KeyEvent>& out);
  /// True when the bytes held back could still be the start of a longer sequence
  /// (a lone ESC, a partial escape sequence or UTF-8 character).
  bool pending() const { return !held_.empty(); }
  /// The escape delay has passed: what is held back is decoded as it stands (a lone ESC is
  /// the Esc key).
  void expire(std::deque<KeyEvent>& out);

 private:
  enum class Step { done, need_more };
  /// Decodes one key from the front of held_; removes what it used.
  Step decode_one(bool final, std::deque<KeyEvent>& out);
  /// ESC and what follows: a terminfo sequence, CSI or SS3, or ESC with one more key.
  Step decode_escape(bool final, std::deque<KeyEvent>& out);
  /// ESC [ or ESC O: reads the parameters up to the final byte.
  Step decode_sequence(bool final, std::deque<KeyEvent>& out);
  /// Hands `key` out and drops the `used` bytes it came from.
  Step take(std::size_t used, KeyEvent key, std::deque<KeyEvent>& out);
  /// The ESC at the front was the Esc key itself.
  Step lone_escape(std::deque<KeyEvent>& out);
  Step decode_utf8(bool final, std::deque<KeyEvent>& out);

  std::vector<std::pair<std::string, KeyEvent>> known_;
  std::string held_;
};

}  // namespace platform::terminal
