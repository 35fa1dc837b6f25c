// The checks every key script must pass, whatever text it came from: a script is either
// good, with its keys in order of time and every time within bounds, or refused with one
// line and no keys. Shared by the key-script target and the option target, which reads
// its whole input as a script too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/key_script.h"
#include "tests/support/checking_host.h"

namespace fuzz {

// The longest time a script may name: 10,000,000 seconds.
inline constexpr std::uint64_t latest_script_time = 10'000'000ull * platform::timer_hz;

inline void check_key_script(std::string_view input) {
  const app::KeyScript script = app::parse_key_script(input);
  if (script.error.empty()) {
    if (script.keys.empty()) finding("a good script with no keys");
    std::uint64_t previous = 0;
    for (const auto& key : script.keys) {
      if (key.at < previous) finding("script keys out of order", key.at, previous);
      if (key.at > latest_script_time) finding("script time beyond the limit", key.at);
      previous = key.at;
    }
    if (script.keys.size() > input.size()) finding("more keys than characters");
  } else {
    if (!script.keys.empty()) finding("a refused script that kept keys");
    if (script.error.find('\n') != std::string::npos) finding("a script error of more than one line");
  }
}

}  // namespace fuzz
