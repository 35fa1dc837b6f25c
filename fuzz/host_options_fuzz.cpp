// The host-option parser on arbitrary argument lists (arguments separated by NUL bytes,
// which no argument can hold; a NUL at the end leaves an empty argument last, and an empty
// input is both one empty argument and none, so every list can be written): options are either good, with
// every value inside its documented range, or refused with one line. The same bytes are
// read as a key script too.
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "fuzz/key_script_checks.h"
#include "tests/support/checking_host.h"

namespace {

void check_options(const std::vector<std::string_view>& args) {
  const app::ParsedOptions parsed = app::parse_options(args);
  if (!parsed.error.empty()) {
    if (parsed.error.find('\n') != std::string::npos) fuzz::finding("an option error of more than one line");
    return;
  }
  const app::Options& o = parsed.options;
  if (o.help || o.version) return;
  if (o.rate_hz < 8000 || o.rate_hz > 192000) fuzz::finding("rate out of range", o.rate_hz);
  if (o.audio_buffer_frames < 64 || o.audio_buffer_frames > 8192) {
    fuzz::finding("audio buffer out of range", o.audio_buffer_frames);
  }
  if (!(o.volume_percent >= 0 && o.volume_percent <= 100)) {
    fuzz::finding("volume out of range", static_cast<long long>(o.volume_percent));
  }
  const float level = app::volume_level(o.volume_percent);
  if (!std::isfinite(level) || level < 0) fuzz::finding("volume level not a level");
  std::uint64_t previous = 0;
  for (const auto& key : o.keys) {
    if (key.at < previous) fuzz::finding("option keys out of order");
    previous = key.at;
  }
  const bool headless = o.host == app::Options::HostKind::headless;
  if (!headless && (!o.keys.empty() || !o.export_path.empty() || !o.trace_path.empty() ||
                    !o.dumps.empty())) {
    fuzz::finding("headless-only options accepted without --headless");
  }
  if (!o.export_path.empty()) {
    std::string tail = o.export_path.substr(o.export_path.size() - std::min<std::size_t>(5, o.export_path.size()));
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!tail.ends_with(".wav") && !tail.ends_with(".flac")) fuzz::finding("an export that is neither WAV nor FLAC");
  }
  for (const auto& dump : o.dumps) {
    if (dump.path.empty()) fuzz::finding("a screen dump with no file name");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::check_key_script(input);

  std::vector<std::string_view> args;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    args.push_back(input.substr(start, end - start));
    if (end == input.size()) break;
    start = end + 1;
  }
  check_options(args);
  if (input.empty()) check_options({});
  return 0;
}
