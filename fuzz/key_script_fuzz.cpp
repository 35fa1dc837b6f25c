// The key-script parser and its pieces on arbitrary texts: the script checks of
// key_script_checks.h, and a time parse_seconds takes is within the script limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/key_script.h"
#include "fuzz/key_script_checks.h"
#include "tests/support/checking_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  fuzz::check_key_script(input);
  if (const auto periods = app::parse_seconds(input)) {
    if (*periods > fuzz::latest_script_time) fuzz::finding("parse_seconds beyond the limit", *periods);
  }
  (void)app::key_by_name(input);
  return 0;
}
