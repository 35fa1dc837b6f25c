// Console output that goes to standard output (the error report when the console is
// redirected, or its copy beside a window): written whole, or the reason it could not be.
#pragma once

#include <string>
#include <string_view>

namespace platform {

/// Writes all of `bytes` to standard output. Empty when done; else one line's worth of why
/// not ("cannot write to standard output: No space left on device").
std::string write_standard_output(std::string_view bytes);

}  // namespace platform
