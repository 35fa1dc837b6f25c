#include "platform/standard_output.h"

#include <unistd.h>

#include "common/write_all.h"
#include "platform/error_text.h"

namespace platform {

std::string write_standard_output(std::string_view bytes) {
  // A standard output shared with a non-blocking reader's end is waited for when full.
  const common::Written written = common::write_all(STDOUT_FILENO, bytes);
  if (written.ok()) return {};
  return "cannot write to standard output: " + error_text(written.error);
}

}  // namespace platform
