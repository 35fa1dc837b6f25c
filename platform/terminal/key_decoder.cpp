#include "platform/terminal/key_decoder.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/utf8.h"
#include "platform/cp437.h"
#include "platform/keys/pc_keys.h"

namespace platform::terminal {
namespace {

constexpr std::uint8_t esc_byte = 0x1b;

KeyEvent keystroke(std::uint8_t character, std::uint8_t scan_code) {
  return KeyEvent{KeyEvent::Kind::keystroke, character, scan_code};
}

constexpr KeyEvent unknown_key{KeyEvent::Kind::other_down, 0, 0};

using keys::KeyPosition;
using keys::Modifier;

Modifier strongest_of(int mods) {
  return keys::strongest(mods & modifier::shift, mods & modifier::ctrl, mods & modifier::alt);
}

// A key of the table with a modifier, as the terminal sends it.
KeyEvent table_key(KeyPosition key, Modifier m) { return keys::pc_key_at(key)->with(m).event(); }

// Key numbers of the "CSI n ~" form (vt220 and its descendants).
KeyEvent tilde_key(int number, int mods) {
  switch (number) {
    case 1: case 7: return cursor_key(KeyPosition::home, mods);
    case 2: return cursor_key(KeyPosition::insert, mods);
    case 3: return cursor_key(KeyPosition::delete_key, mods);
    case 4: case 8: return cursor_key(KeyPosition::end, mods);
    case 5: return cursor_key(KeyPosition::pageup, mods);
    case 6: return cursor_key(KeyPosition::pagedown, mods);
    case 11: case 12: case 13: case 14: case 15: return function_key(number - 10, mods);
    case 17: case 18: case 19: case 20: case 21: return function_key(number - 11, mods);
    case 23: case 24: return function_key(number - 12, mods);
    // rxvt and the Linux console send Shift with F3..F10 as 25..34 (no 27, no 30).
    case 25: case 26: return function_key(number - 22, mods | modifier::shift);
    case 28: case 29: return function_key(number - 23, mods | modifier::shift);
    case 31: case 32: case 33: case 34: return function_key(number - 24, mods | modifier::shift);
    default: return unknown_key;
  }
}

// Final letters shared by "CSI [1;m] X" and "SS3 X".
KeyEvent letter_key(char final, int mods, bool& known) {
  known = true;
  switch (final) {
    case 'A': return cursor_key(KeyPosition::up, mods);
    case 'B': return cursor_key(KeyPosition::down, mods);
    case 'C': return cursor_key(KeyPosition::right, mods);
    case 'D': return cursor_key(KeyPosition::left, mods);
    case 'H': return cursor_key(KeyPosition::home, mods);
    case 'F': return cursor_key(KeyPosition::end, mods);
    case 'E': return table_key(KeyPosition::kp_5, Modifier::shift);  // the keypad's 5
    case 'P': case 'Q': case 'R': case 'S': return function_key(final - 'P' + 1, mods);
    default: known = false; return unknown_key;
  }
}

int modifiers_of(int parameter) { return parameter > 1 ? (parameter - 1) & 7 : 0; }

}  // namespace

KeyEvent function_key(int number, int mods) {
  const keys::PcKey* key = keys::function_key_row(number);
  if (key == nullptr) return unknown_key;
  return key->with(strongest_of(mods)).event();
}

KeyEvent cursor_key(KeyPosition grey_key, int mods) {
  return table_key(grey_key, strongest_of(mods));
}

KeyEvent alt_character(char ascii) {
  // Only these: ESC before any other byte is the Esc key and then that byte.
  const auto c = static_cast<unsigned char>(ascii);
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '=') return unknown_key;
  const auto typed = keys::key_typing(c);
  return typed ? typed->key->alt.event() : unknown_key;
}

KeyEvent character_key(std::uint8_t code) {
  // NUL is Ctrl with 2 (or Ctrl+Space); DEL is what terminals send for Backspace.
  if (code == 0) return table_key(KeyPosition::d2, Modifier::ctrl);
  if (code == 127) return table_key(KeyPosition::backspace, Modifier::none);
  if (const auto typed = keys::key_typing(code)) return typed->stroke().event();
  return keystroke(code, 0);
}

KeyDecoder::KeyDecoder(std::vector<std::pair<std::string, KeyEvent>> known) {
  for (auto& entry : known) {
    // Only escape sequences need matching; single bytes decode the same everywhere.
    if (entry.first.size() >= 2 && static_cast<std::uint8_t>(entry.first[0]) == esc_byte) {
      known_.push_back(std::move(entry));
    }
  }
  // Longest first, so that a sequence wins over any shorter one it starts with.
  std::stable_sort(known_.begin(), known_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void KeyDecoder::feed(std::string_view bytes, std::deque<KeyEvent>& out) {
  held_.append(bytes);
  while (!held_.empty() && decode_one(false, out) == Step::done) {
  }
}

void KeyDecoder::expire(std::deque<KeyEvent>& out) {
  while (!held_.empty()) {
    decode_one(true, out);
  }
}

KeyDecoder::Step KeyDecoder::decode_one(bool final, std::deque<KeyEvent>& out) {
  const auto first = static_cast<std::uint8_t>(held_[0]);
  if (first == esc_byte) return decode_escape(final, out);
  if (first >= 0x80) return decode_utf8(final, out);
  out.push_back(character_key(first));
  held_.erase(0, 1);
  return Step::done;
}

KeyDecoder::Step KeyDecoder::decode_utf8(bool final, std::deque<KeyEvent>& out) {
  const common::Utf8Char read = common::read_utf8(held_);
  if (read.kind == common::Utf8Char::Kind::cut_short && !final) return Step::need_more;
  held_.erase(0, read.length);
  if (read.kind != common::Utf8Char::Kind::character) {
    out.push_back(unknown_key);
    return Step::done;
  }
  if (auto code = unicode_to_cp437(read.value); code && *code >= 0x80) {
    out.push_back(keystroke(*code, 0));
  } else if (code) {
    out.push_back(character_key(*code));
  } else {
    // A character the PC cannot type is still a key going down.
    out.push_back(unknown_key);
  }
  return Step::done;
}

namespace {

// SS3, ESC O [modifier] final: cursor keys and F1..F4, sometimes with a modifier digit
// (ESC O 5 P); the rxvt family sends Ctrl with an arrow as ESC O a..d; the keypad in
// application mode.
KeyEvent ss3_key(char last, int p1) {
  bool known = false;
  const KeyEvent key = letter_key(last, modifiers_of(p1), known);
  if (known) return key;
  switch (last) {
    case 'a': return cursor_key(KeyPosition::up, modifier::ctrl);
    case 'b': return cursor_key(KeyPosition::down, modifier::ctrl);
    case 'c': return cursor_key(KeyPosition::right, modifier::ctrl);
    case 'd': return cursor_key(KeyPosition::left, modifier::ctrl);
    case 'M': return character_key(13);
    case 'j': return table_key(KeyPosition::kp_multiply, Modifier::none);
    case 'k': return table_key(KeyPosition::kp_plus, Modifier::none);
    case 'm': return table_key(KeyPosition::kp_minus, Modifier::none);
    case 'n': return table_key(KeyPosition::kp_period, Modifier::shift);
    case 'o': return table_key(KeyPosition::kp_divide, Modifier::none);
    default: break;
  }
  if (last >= 'p' && last <= 'y') {
    // The keypad's digits in application mode, 0 to 9.
    constexpr KeyPosition keypad[] = {KeyPosition::kp_0, KeyPosition::kp_1, KeyPosition::kp_2,
                                      KeyPosition::kp_3, KeyPosition::kp_4, KeyPosition::kp_5,
                                      KeyPosition::kp_6, KeyPosition::kp_7, KeyPosition::kp_8,
                                      KeyPosition::kp_9};
    return table_key(keypad[last - 'p'], Modifier::shift);
  }
  return unknown_key;
}

// CSI, ESC [ parameters final: cursor and editing keys with their modifiers, the rxvt
// family's modifier finals, and keys reported by their character.
KeyEvent csi_key(char last, int p1, int p2) {
  bool known = false;
  const KeyEvent key = letter_key(last, modifiers_of(p2), known);
  if (known) return key;
  switch (last) {
    case '~': return tilde_key(p1, modifiers_of(p2));
    case '^': return tilde_key(p1, modifier::ctrl);                    // rxvt
    case '$': return tilde_key(p1, modifier::shift);                   // rxvt
    case '@': return tilde_key(p1, modifier::ctrl | modifier::shift);  // rxvt
    case 'Z': return table_key(KeyPosition::tab, Modifier::shift);
    case 'a': return cursor_key(KeyPosition::up, modifier::shift);
    case 'b': return cursor_key(KeyPosition::down, modifier::shift);
    case 'c': return cursor_key(KeyPosition::right, modifier::shift);
    case 'd': return cursor_key(KeyPosition::left, modifier::shift);
    case 'u': {
      // "CSI code ; modifiers u": a key the terminal reports by its character.
      const int mods = modifiers_of(p2);
      if (p1 > 0 && p1 < 128) {
        const auto c = static_cast<char>(p1);
        if (mods & modifier::alt) return alt_character(c);
        if ((mods & modifier::ctrl) && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
          return character_key(static_cast<std::uint8_t>((c | 0x20) - 'a' + 1));
        }
        return character_key(static_cast<std::uint8_t>(c));
      }
      return unknown_key;
    }
    default: return unknown_key;
  }
}

// ESC and one more byte: Esc then a digit stands for a function key (the rule is
// pc_keys.h's); ESC before a letter, minus or equals is how terminals send Alt with that
// key. Nothing for any other byte.
std::optional<KeyEvent> escape_and_key(unsigned char c) {
  if (const keys::PcKey* key = keys::function_key_after_escape(c)) return key->plain.event();
  if (c < 128) {
    if (KeyEvent key = alt_character(static_cast<char>(c)); key.kind == KeyEvent::Kind::keystroke) {
      return key;
    }
  }
  return std::nullopt;
}

}  // namespace

KeyDecoder::Step KeyDecoder::take(std::size_t used, KeyEvent key, std::deque<KeyEvent>& out) {
  out.push_back(key);
  held_.erase(0, used);
  return Step::done;
}

KeyDecoder::Step KeyDecoder::lone_escape(std::deque<KeyEvent>& out) {
  return take(1, character_key(esc_byte), out);
}

KeyDecoder::Step KeyDecoder::decode_escape(bool final, std::deque<KeyEvent>& out) {
  const std::string_view held = held_;
  // Sequences from terminfo first: they know this terminal best.
  for (const auto& [sequence, key] : known_) {
    if (held.starts_with(sequence)) return take(sequence.size(), key, out);
    if (!final && sequence.size() > held.size() && sequence.starts_with(held)) {
      return Step::need_more;
    }
  }
  if (held.size() < 2) return final ? lone_escape(out) : Step::need_more;
  const char second = held[1];
  if (second == '[' || second == 'O') return decode_sequence(final, out);
  if (const auto key = escape_and_key(static_cast<unsigned char>(second))) return take(2, *key, out);
  // Anything else: the Esc key, and what follows is decoded on its own.
  return lone_escape(out);
}

KeyDecoder::Step KeyDecoder::decode_sequence(bool final, std::deque<KeyEvent>& out) {
  const std::string_view held = held_;
  const char second = held[1];
  // CSI: ESC [ parameters final; SS3: ESC O [modifier] final. The Linux console adds
  // ESC [ [ A..E for F1..F5.
  std::size_t i = 2;
  if (second == '[' && i < held.size() && held[i] == '[') {
    if (i + 1 >= held.size()) return final ? lone_escape(out) : Step::need_more;
    const char letter = held[i + 1];
    if (letter >= 'A' && letter <= 'E') return take(i + 2, function_key(letter - 'A' + 1, 0), out);
    return take(i + 2, unknown_key, out);
  }
  std::vector<int> params;
  int current = -1;
  while (i < held.size()) {
    const char c = held[i];
    if (c >= '0' && c <= '9') {
      current = (current < 0 ? 0 : current) * 10 + (c - '0');
      if (current > 9999) current = 9999;
    } else if (c == ';' || c == ':') {
      params.push_back(current);
      current = -1;
    } else if (c == '<' || c == '=' || c == '>' || c == '?') {
      // Private markers: only replies and mouse reports use them; read on to the end.
    } else {
      break;
    }
    ++i;
  }
  if (i >= held.size()) {
    // A run of parameters no key sends: not a sequence we will ever complete.
    if (i > 32) return take(i, unknown_key, out);
    if (!final) return Step::need_more;
    // Cut off: the ESC was the Esc key and the rest is typed text.
    return lone_escape(out);
  }
  params.push_back(current);
  const char last = held[i];
  const int p1 = params[0];
  const int p2 = params.size() > 1 ? params[1] : -1;
  return take(i + 1, second == 'O' ? ss3_key(last, p1) : csi_key(last, p1, p2), out);
}

}  // namespace platform::terminal
