// Whatever bytes a terminal sends, the decoder ends without a crash, holds back no more than
// it must, and gives at most one key per byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string_view>

#include "platform/terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using platform::KeyEvent;
  platform::terminal::KeyDecoder decoder({{"\x1b[25~", KeyEvent{KeyEvent::Kind::keystroke, 0, 63}},
                                          {"\x1bOw", KeyEvent{KeyEvent::Kind::keystroke, 0, 68}}});
  std::deque<KeyEvent> out;
  // The first byte chooses where the reads split the rest.
  const std::size_t step = size > 0 ? 1 + data[0] % 16 : 1;
  const auto* bytes = reinterpret_cast<const char*>(data);
  for (std::size_t at = size > 0 ? 1 : 0; at < size; at += step) {
    decoder.feed(std::string_view(bytes + at, at + step <= size ? step : size - at), out);
  }
  decoder.expire(out);
  if (decoder.pending() || out.size() > size) std::abort();
  return 0;
}
