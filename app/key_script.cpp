#include "app/key_script.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/utf8.h"
#include "platform/cp437.h"

namespace app {

namespace {

using platform::KeyEvent;

constexpr std::uint64_t max_seconds = 10'000'000;

KeyEvent keystroke(std::uint8_t character, std::uint8_t scan) {
  return {KeyEvent::Kind::keystroke, character, scan};
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool starts_with_name(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && same_name(text.substr(0, prefix.size()), prefix);
}

// Scan codes of the US keyboard's letter keys, 'a' to 'z'.
constexpr std::array<std::uint8_t, 26> letter_scan = {
    30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
    49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

// The scan code of the key that types the printable character `c` on a US keyboard.
std::uint8_t printable_scan(char c) {
  if (c >= 'a' && c <= 'z') return letter_scan[c - 'a'];
  if (c >= 'A' && c <= 'Z') return letter_scan[c - 'A'];
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(2 + (c - '1'));
  switch (c) {
    case '0': case ')': return 11;
    case '!': return 2;
    case '@': return 3;
    case '#': return 4;
    case '$': return 5;
    case '%': return 6;
    case '^': return 7;
    case '&': return 8;
    case '*': return 9;
    case '(': return 10;
    case '-': case '_': return 12;
    case '=': case '+': return 13;
    case '[': case '{': return 26;
    case ']': case '}': return 27;
    case ';': case ':': return 39;
    case '\'': case '"': return 40;
    case '`': case '~': return 41;
    case '\\': case '|': return 43;
    case ',': case '<': return 51;
    case '.': case '>': return 52;
    case '/': case '?': return 53;
    case ' ': return 57;
    default: return 0;
  }
}

// "F1".."F10" (or up to F12 when `up_to` is 12): the number, or 0.
int function_key_number(std::string_view name, int up_to) {
  if (name.size() < 2 || name.size() > 3 || (name[0] != 'F' && name[0] != 'f')) return 0;
  int n = 0;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  if (name[1] == '0') return 0;
  return n >= 1 && n <= up_to ? n : 0;
}

std::optional<char> single_letter(std::string_view name) {
  if (name.size() != 1 || !std::isalpha(static_cast<unsigned char>(name[0]))) return {};
  return static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
}

struct Named {
  std::string_view name;
  KeyEvent event;
};

const std::array<Named, 17>& named_keys() {
  static const std::array<Named, 17> keys = {{
      {"Esc", keystroke(27, 1)},
      {"Enter", keystroke(13, 28)},
      {"Space", keystroke(32, 57)},
      {"Tab", keystroke(9, 15)},
      {"Backspace", keystroke(8, 14)},
      {"Up", keystroke(0, 72)},
      {"Down", keystroke(0, 80)},
      {"Left", keystroke(0, 75)},
      {"Right", keystroke(0, 77)},
      {"Home", keystroke(0, 71)},
      {"End", keystroke(0, 79)},
      {"PgUp", keystroke(0, 73)},
      {"PgDn", keystroke(0, 81)},
      {"Ins", keystroke(0, 82)},
      {"Del", keystroke(0, 83)},
      {"Pause", {KeyEvent::Kind::pause, 0, 0}},
      {"Shift", {KeyEvent::Kind::modifier, 0, 0}},
  }};
  return keys;
}

}  // namespace

// One UTF-8 character of code page 437 beyond ASCII: its code, as typed text gives it in
// the terminal (the keystroke of an accented or graphic character carries no scan code).
std::optional<std::uint8_t> cp437_character(std::string_view name) {
  if (name.size() < 2) return std::nullopt;
  const auto value = common::single_utf8_character(name);
  if (!value) return std::nullopt;
  const auto code = platform::unicode_to_cp437(*value);
  if (!code || *code < 0x80) return std::nullopt;
  return code;
}

std::optional<KeyEvent> key_by_name(std::string_view name) {
  if (name.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(name[0]);
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    return keystroke(c, printable_scan(name[0]));
  }
  if (const auto code = cp437_character(name)) return keystroke(*code, 0);
  if (const int f = function_key_number(name, 12)) {
    if (f == 11) return keystroke(0, 133);
    if (f == 12) return keystroke(0, 134);
    return keystroke(0, static_cast<std::uint8_t>(58 + f));
  }
  for (const Named& key : named_keys()) {
    if (same_name(name, key.name)) return key.event;
  }
  struct Modifier {
    std::string_view prefix;
    int function_base;  // scan code of F1 with this modifier
  };
  static constexpr std::array<Modifier, 3> modifiers = {
      {{"Shift+", 84}, {"Ctrl+", 94}, {"Alt+", 104}}};
  for (const Modifier& m : modifiers) {
    if (!starts_with_name(name, m.prefix)) continue;
    const std::string_view rest = name.substr(m.prefix.size());
    if (const int f = function_key_number(rest, 10)) {
      return keystroke(0, static_cast<std::uint8_t>(m.function_base + f - 1));
    }
    if (const auto letter = single_letter(rest); letter && m.prefix != "Shift+") {
      const std::uint8_t scan = letter_scan[*letter - 'a'];
      if (m.prefix == "Ctrl+") return keystroke(static_cast<std::uint8_t>(*letter - 'a' + 1), scan);
      return keystroke(0, scan);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  std::size_t i = 0;
  std::uint64_t whole = 0;
  std::size_t whole_digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (whole > max_seconds) return std::nullopt;
    ++i;
    ++whole_digits;
  }
  std::uint64_t fraction = 0;  // in units of 1e-9 s
  std::size_t fraction_digits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    std::uint64_t scale = 100'000'000;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (++fraction_digits > 9) return std::nullopt;
      fraction += static_cast<std::uint64_t>(text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
  }
  if (i != text.size() || whole_digits + fraction_digits == 0) return std::nullopt;
  if (whole == max_seconds && fraction != 0) return std::nullopt;
  constexpr std::uint64_t nano = 1'000'000'000;
  return whole * platform::timer_hz + (fraction * platform::timer_hz + nano / 2) / nano;
}

std::string seconds_problem(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!whole.empty() || !fraction.empty()) {
    if (digits(whole) && digits(fraction)) {
      if (fraction.size() > 9) {
        return "time " + quote_for_message(text) + " has more than nine decimals";
      }
      return "time " + quote_for_message(text) + " is past the limit of " +
             std::to_string(max_seconds) + " seconds";
    }
  }
  return "bad time " + quote_for_message(text) + " (seconds, e.g. 0.5)";
}

KeyScript parse_key_script(std::string_view script) {
  KeyScript result;
  auto fail = [&](std::size_t number, std::size_t column, std::string_view token,
                  const std::string& why) {
    result.keys.clear();
    result.names.clear();
    result.error = "--keys: entry " + std::to_string(number) + " " + quote_for_message(token) +
                   " (at character " + std::to_string(column + 1) + "): " + why;
    return result;
  };
  if (script.empty()) {
    result.error = "--keys: the script is empty";
    return result;
  }
  std::size_t pos = 0;
  std::size_t number = 0;
  std::uint64_t previous = 0;
  std::string_view previous_time;
  while (true) {
    ++number;
    const std::size_t start = pos;
    // The first character belongs to the name, whatever it is; times hold no commas.
    std::size_t end = start < script.size() ? script.find(',', start + 1) : script.size();
    if (end == std::string_view::npos) end = script.size();
    const std::size_t at = start < end ? script.find('@', start + 1) : std::string_view::npos;
    const std::string_view token = script.substr(start, end - start);
    if (token.empty()) return fail(number, start, token, "empty entry");
    if (at == std::string_view::npos || at > end) {
      return fail(number, start, token, "no @SECONDS after the key name");
    }
    const std::string_view name = script.substr(start, at - start);
    const std::string_view time = script.substr(at + 1, end - at - 1);
    const auto event = key_by_name(name);
    if (!event) return fail(number, start, token, "unknown key name " + quote_for_message(name));
    const auto periods = parse_seconds(time);
    if (!periods) {
      return fail(number, at + 1, token, seconds_problem(time));
    }
    if (*periods < previous) {
      return fail(number, at + 1, token,
                  "time " + std::string(time) + " is before the previous key's " +
                      std::string(previous_time));
    }
    previous = *periods;
    previous_time = time;
    result.keys.push_back({*periods, *event});
    result.names.emplace_back(token);
    if (end == script.size()) break;
    pos = end + 1;
  }
  return result;
}

}  // namespace app
