#include "platform/terminal/key_decoder.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/utf8.h"
#include "platform/cp437.h"

namespace platform::terminal {
namespace {

constexpr std::uint8_t esc_byte = 0x1b;

KeyEvent keystroke(std::uint8_t character, std::uint8_t scan_code) {
  return KeyEvent{KeyEvent::Kind::keystroke, character, scan_code};
}

KeyEvent extended(std::uint8_t scan_code) { return keystroke(0, scan_code); }

constexpr KeyEvent unknown_key{KeyEvent::Kind::other_down, 0, 0};

// The scan code of the US-layout key that types each ASCII character (0: none).
constexpr std::array<std::uint8_t, 128> ascii_scans = [] {
  std::array<std::uint8_t, 128> t{};
  auto row = [&t](const char* plain, const char* shifted, std::uint8_t first) {
    for (std::uint8_t i = 0; plain[i] != 0; ++i) {
      t[static_cast<unsigned char>(plain[i])] = static_cast<std::uint8_t>(first + i);
      t[static_cast<unsigned char>(shifted[i])] = static_cast<std::uint8_t>(first + i);
    }
  };
  row("1234567890-=", "!@#$%^&*()_+", 2);
  row("qwertyuiop[]", "QWERTYUIOP{}", 16);
  row("asdfghjkl;'`", "ASDFGHJKL:\"~", 30);
  row("\\zxcvbnm,./", "|ZXCVBNM<>?", 43);
  t[' '] = scan::space;
  return t;
}();

// Cursor-block scans with Ctrl and with Alt (enhanced keyboard), by plain scan.
std::uint8_t ctrl_cursor_scan(std::uint8_t plain) {
  switch (plain) {
    case scan::home: return 119;
    case scan::up: return 141;
    case scan::page_up: return 132;
    case scan::left: return 115;
    case scan::right: return 116;
    case scan::end: return 117;
    case scan::down: return 145;
    case scan::page_down: return 118;
    case scan::insert: return 146;
    case scan::del: return 147;
    default: return plain;
  }
}

std::uint8_t alt_cursor_scan(std::uint8_t plain) {
  // Alt with a grey cursor key: the plain scan plus 80 (Home 71 gives 151, Del 83 gives 163).
  return static_cast<std::uint8_t>(plain + 80);
}

// Key numbers of the "CSI n ~" form (vt220 and its descendants).
KeyEvent tilde_key(int number, int mods) {
  switch (number) {
    case 1: case 7: return cursor_key(scan::home, mods);
    case 2: return cursor_key(scan::insert, mods);
    case 3: return cursor_key(scan::del, mods);
    case 4: case 8: return cursor_key(scan::end, mods);
    case 5: return cursor_key(scan::page_up, mods);
    case 6: return cursor_key(scan::page_down, mods);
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
    case 'A': return cursor_key(scan::up, mods);
    case 'B': return cursor_key(scan::down, mods);
    case 'C': return cursor_key(scan::right, mods);
    case 'D': return cursor_key(scan::left, mods);
    case 'H': return cursor_key(scan::home, mods);
    case 'F': return cursor_key(scan::end, mods);
    case 'E': return keystroke('5', 76);  // keypad 5 without NumLock
    case 'P': case 'Q': case 'R': case 'S': return function_key(final - 'P' + 1, mods);
    default: known = false; return unknown_key;
  }
}

int modifiers_of(int parameter) { return parameter > 1 ? (parameter - 1) & 7 : 0; }

}  // namespace

KeyEvent function_key(int number, int mods) {
  if (number >= 1 && number <= 10) {
    const auto n = static_cast<std::uint8_t>(number - 1);
    if (mods & modifier::alt) return extended(static_cast<std::uint8_t>(104 + n));
    if (mods & modifier::ctrl) return extended(static_cast<std::uint8_t>(94 + n));
    if (mods & modifier::shift) return extended(static_cast<std::uint8_t>(84 + n));
    return extended(static_cast<std::uint8_t>(scan::f1 + n));
  }
  if (number == 11 || number == 12) {
    const auto n = static_cast<std::uint8_t>(number - 11);
    if (mods & modifier::alt) return extended(static_cast<std::uint8_t>(139 + n));
    if (mods & modifier::ctrl) return extended(static_cast<std::uint8_t>(137 + n));
    if (mods & modifier::shift) return extended(static_cast<std::uint8_t>(135 + n));
    return extended(static_cast<std::uint8_t>(scan::f11 + n));
  }
  return unknown_key;
}

KeyEvent cursor_key(std::uint8_t plain_scan, int mods) {
  if (mods & modifier::alt) return extended(alt_cursor_scan(plain_scan));
  if (mods & modifier::ctrl) return extended(ctrl_cursor_scan(plain_scan));
  return extended(plain_scan);
}

KeyEvent alt_character(char ascii) {
  const auto c = static_cast<unsigned char>(ascii);
  if (c >= '1' && c <= '9') return extended(static_cast<std::uint8_t>(120 + (c - '1')));
  if (c == '0') return extended(129);
  if (c == '-') return extended(130);
  if (c == '=') return extended(131);
  if (c < 128 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
    return extended(ascii_scans[c]);
  }
  return unknown_key;
}

KeyEvent character_key(std::uint8_t code) {
  switch (code) {
    case 0: return extended(3);  // Ctrl with 2 (or Ctrl+Space)
    case 8: case 127: return keystroke(8, scan::backspace);
    case 9: return keystroke(9, scan::tab);
    case 10: return keystroke(10, 36);  // Ctrl+J
    case 13: return keystroke(13, scan::enter);
    case 27: return keystroke(27, scan::esc);
    case 28: return keystroke(28, 43);
    case 29: return keystroke(29, 27);
    case 30: return keystroke(30, 7);
    case 31: return keystroke(31, 12);
    default: break;
  }
  if (code >= 1 && code <= 26) {
    return keystroke(code, ascii_scans[static_cast<std::uint8_t>('a' + code - 1)]);
  }
  if (code < 128) return keystroke(code, ascii_scans[code]);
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
    case 'a': return cursor_key(scan::up, modifier::ctrl);
    case 'b': return cursor_key(scan::down, modifier::ctrl);
    case 'c': return cursor_key(scan::right, modifier::ctrl);
    case 'd': return cursor_key(scan::left, modifier::ctrl);
    case 'M': return character_key(13);
    case 'j': return keystroke('*', 55);
    case 'k': return keystroke('+', 78);
    case 'm': return keystroke('-', 74);
    case 'n': return keystroke('.', 83);
    case 'o': return keystroke('/', 53);
    default: break;
  }
  if (last >= 'p' && last <= 'y') {
    constexpr std::uint8_t keypad_scans[] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};
    return keystroke(static_cast<std::uint8_t>('0' + (last - 'p')), keypad_scans[last - 'p']);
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
    case 'Z': return extended(scan::tab);                              // Shift+Tab
    case 'a': return cursor_key(scan::up, modifier::shift);
    case 'b': return cursor_key(scan::down, modifier::shift);
    case 'c': return cursor_key(scan::right, modifier::shift);
    case 'd': return cursor_key(scan::left, modifier::shift);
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

// ESC and one more byte: Esc then a digit stands for a function key (1..9 give F1..F9 and
// 0 gives F10, for terminals that keep the real keys for themselves); ESC before a letter,
// minus or equals is how terminals send Alt with that key. Nothing for any other byte.
std::optional<KeyEvent> escape_and_key(unsigned char c) {
  if (c >= '1' && c <= '9') return function_key(c - '0', 0);
  if (c == '0') return function_key(10, 0);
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
