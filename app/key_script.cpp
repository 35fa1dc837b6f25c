/*
 * Turns the text of a key script into timed key events in one pass from left to right.
 * parse_key_script cuts out an entry, splits it at its at sign, and hands the halves to
 * key_by_name and parse_seconds; the first fault ends the pass with one error line and no keys.
 * Times are held as whole timer periods, so order is checked on the rounded values.
 * seconds_problem runs after a refusal to find words for it.
 */
#include "app/key_script.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/quote.h"
#include "common/utf8.h"
#include "platform/cp437.h"
#include "platform/keys/pc_keys.h"

namespace app {

namespace {

using platform::KeyEvent;

constexpr std::uint64_t max_seconds = 10'000'000;

KeyEvent keystroke(std::uint8_t character, std::uint8_t scan) {
  return {KeyEvent::Kind::keystroke, character, scan};
}

// std::tolower is undefined for negative values other than EOF, hence the casts: a char past ASCII
// may be negative.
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

// The key whose script name is `name` (F1 to F12, Esc, Enter, PgUp ...), letters in either
// case; a character key is named by its character instead, one of a kind.
const platform::keys::PcKey* named_key(std::string_view name) {
  // A one-character name falls through to the lookup by typed character, which key_by_name does
  // itself.
  if (name.size() < 2) return nullptr;
  for (const platform::keys::PcKey& key : platform::keys::pc_keys()) {
    if (same_name(name, key.name)) return &key;
  }
  return nullptr;
}

}  // namespace

// One UTF-8 character of code page 437 beyond ASCII: its code, as typed text gives it in
// the terminal (the keystroke of an accented or graphic character carries no scan code).
std::optional<std::uint8_t> cp437_character(std::string_view name) {
  if (name.size() < 2) return std::nullopt;
  const auto value = common::single_utf8_character(name);
  if (!value) return std::nullopt;
  const auto code = platform::unicode_to_cp437(*value);
  // Codes below 0x80 are refused because they have other names: the smiley's code 1, for instance,
  // is Ctrl+A.
  if (!code || *code < 0x80) return std::nullopt;
  return code;
}

std::optional<KeyEvent> key_by_name(std::string_view name) {
  using platform::keys::Modifier;
  // A single byte is settled here and never reaches the comparisons that ignore case, so "a" and
  // "A" stay different characters.
  if (name.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(name[0]);
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    const auto typed = platform::keys::key_typing(c);
    if (!typed) return std::nullopt;
    return typed->stroke().event();
  }
  if (const auto code = cp437_character(name)) return keystroke(*code, 0);
  if (const platform::keys::PcKey* key = named_key(name)) return key->plain.event();
  if (same_name(name, "Pause")) return KeyEvent{KeyEvent::Kind::pause, 0, 0};
  if (same_name(name, "Shift")) return KeyEvent{KeyEvent::Kind::modifier, 0, 0};
  struct Prefix {
    std::string_view text;
    Modifier modifier;
  };
  static constexpr std::array<Prefix, 3> prefixes = {
      {{"Shift+", Modifier::shift}, {"Ctrl+", Modifier::ctrl}, {"Alt+", Modifier::alt}}};
  for (const Prefix& p : prefixes) {
    // The first prefix that matches decides the result. In "Ctrl+Alt+A" the rest is "Alt+A", which
    // is no key's name, so modifiers cannot be stacked.
    if (!starts_with_name(name, p.text)) continue;
    const std::string_view rest = name.substr(p.text.size());
    const platform::keys::PcKey* key = named_key(rest);
    // Ctrl and Alt also go with a character key, named by a character it types.
    if (key == nullptr && p.modifier != Modifier::shift && rest.size() == 1 && rest[0] > ' ' &&
        rest[0] < 0x7F) {
      key = platform::keys::key_typing(static_cast<std::uint8_t>(rest[0]))->key;
    }
    if (key == nullptr || !key->with(p.modifier).present) return std::nullopt;
    return key->with(p.modifier).event();
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  std::size_t i = 0;
  std::uint64_t whole = 0;
  std::size_t whole_digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Checked after each digit, so whole is at most 10,000,000 when the next one is added and
    // cannot overflow, however long the text is.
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
      // The tenth decimal is refused even when it is a zero, since scale has reached 0 by then and
      // the digit would be lost.
      if (++fraction_digits > 9) return std::nullopt;
      // For ".25" this adds 200,000,000 and then 50,000,000, giving 250,000,000 billionths.
      fraction += static_cast<std::uint64_t>(text[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
  }
  // Leftover text covers signs, spaces, exponents and a second point; the digit count covers ""
  // and ".", while "2." and ".25" pass.
  if (i != text.size() || whole_digits + fraction_digits == 0) return std::nullopt;
  if (whole == max_seconds && fraction != 0) return std::nullopt;
  constexpr std::uint64_t nano = 1'000'000'000;
  // Adding half of nano before dividing rounds to the nearest period: 0.000001 s gives
  // (1,193,180,000 + 500,000,000) / 1,000,000,000 = 1. The limits above keep both products well
  // inside 64 bits.
  return whole * platform::timer_hz + (fraction * platform::timer_hz + nano / 2) / nano;
}

// Expects text that parse_seconds has refused. It does not check the size of the number, so a good
// time such as "4" would be reported as past the limit.
std::string seconds_problem(std::string_view text) {
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // A lone point has two empty halves, which would pass as all digits; this test sends it to the
  // "bad time" message.
  if (!whole.empty() || !fraction.empty()) {
    if (digits(whole) && digits(fraction)) {
      if (fraction.size() > 9) {
        return "time " + common::quote_for_message(text) + " has more than nine decimals";
      }
      return "time " + common::quote_for_message(text) + " is past the limit of " +
             std::to_string(max_seconds) + " seconds";
    }
  }
  return "bad time " + common::quote_for_message(text) + " (seconds, e.g. 0.5)";
}

KeyScript parse_key_script(std::string_view script) {
  KeyScript result;
  // Clears what was gathered so far, so a bad script never yields a partial list. The column comes
  // in counted from 0 and is shown counted from 1.
  auto fail = [&](std::size_t number, std::size_t column, std::string_view token,
                  const std::string& why) {
    result.keys.clear();
    result.names.clear();
    result.error = "--keys: entry " + std::to_string(number) + " " + common::quote_for_message(token) +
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
    // The search starts after the first character, so "@@2" splits at its second at sign. It may
    // run into a later entry: in "F1,F2@1" it finds index 5, past the end at 2, which the check
    // below refuses.
    const std::size_t at = start < end ? script.find('@', start + 1) : std::string_view::npos;
    const std::string_view token = script.substr(start, end - start);
    // Reached after a trailing comma. In "F1@1,,F2@2" the second comma instead becomes the first
    // character of the name ",F2", which is unknown.
    if (token.empty()) return fail(number, start, token, "empty entry");
    if (at == std::string_view::npos || at > end) {
      return fail(number, start, token, "no @SECONDS after the key name");
    }
    const std::string_view name = script.substr(start, at - start);
    const std::string_view time = script.substr(at + 1, end - at - 1);
    const auto event = key_by_name(name);
    if (!event) return fail(number, start, token, "unknown key name " + common::quote_for_message(name));
    const auto periods = parse_seconds(time);
    if (!periods) {
      return fail(number, at + 1, token, seconds_problem(time));
    }
    // Equal times pass, so several keys can share a moment and keep their written order.
    if (*periods < previous) {
      return fail(number, at + 1, token,
                  "time " + std::string(time) + " is before the previous key's " +
                      std::string(previous_time));
    }
    previous = *periods;
    previous_time = time;
    result.keys.push_back({*periods, *event});
    // Pushed together with the key, so names[i] is the text of keys[i].
    result.names.emplace_back(token);
    if (end == script.size()) break;
    pos = end + 1;
  }
  return result;
}

}  // namespace app
