// The key-script parser and its pieces on arbitrary texts: a script is either good, with
// its keys in order of time and every time within bounds, or refused with one line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/key_script.h"
#include "tests/support/checking_host.h"

namespace {
// The longest time a script may name: 10,000,000 seconds.
constexpr std::uint64_t latest = 10'000'000ull * platform::timer_hz;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const app::KeyScript script = app::parse_key_script(input);
  if (script.error.empty()) {
    if (script.keys.empty()) fuzz::finding("a good script with no keys");
    std::uint64_t previous = 0;
    for (const auto& key : script.keys) {
      if (key.at < previous) fuzz::finding("script keys out of order", key.at, previous);
      if (key.at > latest) fuzz::finding("script time beyond the limit", key.at);
      previous = key.at;
    }
    if (script.keys.size() > input.size()) fuzz::finding("more keys than characters");
  } else if (script.error.find('\n') != std::string::npos) {
    fuzz::finding("a script error of more than one line");
  }

  if (const auto periods = app::parse_seconds(input)) {
    if (*periods > latest) fuzz::finding("parse_seconds beyond the limit", *periods);
  }
  (void)app::key_by_name(input);
  return 0;
}
