// libFuzzer target for the option and key-script parsers: any bytes, split into arguments
// at NULs, must give either options or one line of error, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/key_script.h"
#include "app/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const app::KeyScript script = app::parse_key_script(text);
  if (script.error.empty() == script.keys.empty() && !text.empty()) std::abort();
  if (script.error.find('\n') != std::string::npos) std::abort();
  for (std::size_t i = 1; i < script.keys.size(); ++i) {
    if (script.keys[i].at < script.keys[i - 1].at) std::abort();
  }

  std::vector<std::string_view> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\0') {
      args.emplace_back(text.data() + start, i - start);
      start = i + 1;
    }
  }
  const app::ParsedOptions parsed = app::parse_options(args);
  if (parsed.error.find('\n') != std::string::npos) std::abort();
  return 0;
}
