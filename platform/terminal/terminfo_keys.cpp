/*
 * Builds the table that maps the terminal's own key sequences to key events, and reads the Esc
 * delay from the environment. The table comes from the terminfo entry loaded at the time of the
 * call, so load one first. Names the entry lacks are skipped, while two names sharing a sequence
 * both stay, in the order added.
 */
#include "platform/terminal/terminfo_keys.h"

#include <cstdlib>

#include "platform/keys/pc_keys.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/terminfo.h"

namespace platform::terminal {

std::vector<std::pair<std::string, KeyEvent>> terminfo_keys() {
  std::vector<std::pair<std::string, KeyEvent>> keys;
  auto add = [&keys](const char* name, KeyEvent key) {
    std::string sequence = terminfo::text(name);
    if (!sequence.empty()) keys.emplace_back(std::move(sequence), key);
  };
  constexpr int f_mods[] = {0, modifier::shift, modifier::ctrl, modifier::ctrl | modifier::shift,
                            modifier::alt, modifier::alt | modifier::shift};
  for (int n = 1; n <= 63; ++n) {
    const std::string name = "kf" + std::to_string(n);
    // Each block of twelve is F1 to F12 under the next modifier set: kf13 is Shift+F1, and kf63 is
    // F3 with Alt and Shift.
    add(name.c_str(), function_key((n - 1) % 12 + 1, f_mods[(n - 1) / 12]));
  }
  using keys::KeyPosition;
  struct Named {
    const char* plain;
    const char* extended;  // name stem of the modified forms (kUP5 is Ctrl with Up)
    KeyPosition key;
  };
  constexpr Named cursor_keys[] = {
      {"kcuu1", "kUP", KeyPosition::up},       {"kcud1", "kDN", KeyPosition::down},
      {"kcub1", "kLFT", KeyPosition::left},    {"kcuf1", "kRIT", KeyPosition::right},
      {"khome", "kHOM", KeyPosition::home},    {"kend", "kEND", KeyPosition::end},
      {"kpp", "kPRV", KeyPosition::pageup},    {"knp", "kNXT", KeyPosition::pagedown},
      {"kich1", "kIC", KeyPosition::insert},   {"kdch1", "kDC", KeyPosition::delete_key},
  };
  for (const auto& k : cursor_keys) {
    add(k.plain, cursor_key(k.key, 0));
    for (int m = 2; m <= 8; ++m) {
      const std::string name = std::string(k.extended) + std::to_string(m);
      // The suffix is one more than the modifier bits, so kUP5 passes 4.
      add(name.c_str(), cursor_key(k.key, (m - 1) & 7));
    }
  }
  add("kcbt", keys::pc_key_at(KeyPosition::tab)->shift.event());
  add("kent", character_key(13));
  return keys;
}

std::chrono::milliseconds escape_delay() {
  if (const char* value = std::getenv("ESCDELAY")) {
    char* end = nullptr;
    const long ms = std::strtol(value, &end, 10);
    // The whole value must be a number: an empty text or "50ms" falls back to the default. An
    // overflowing number comes back as the largest or smallest long, which the range rejects.
    if (end != value && *end == '\0' && ms >= 0 && ms <= 10000) return std::chrono::milliseconds(ms);
  }
  return std::chrono::milliseconds(50);
}

}  // namespace platform::terminal
