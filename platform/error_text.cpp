#include "platform/error_text.h"

#include <string.h>

namespace platform {

std::string error_text(int error) {
  const char* text = ::strerrordesc_np(error);
  std::string words = text != nullptr ? text : "error " + std::to_string(error);
  // "No space left on device" becomes "no space left on device"; "I/O error" stays.
  if (words.size() > 1 && words[0] >= 'A' && words[0] <= 'Z' && !(words[1] >= 'A' && words[1] <= 'Z') &&
      words[1] != '/') {
    words[0] = static_cast<char>(words[0] - 'A' + 'a');
  }
  return words;
}

}  // namespace platform
