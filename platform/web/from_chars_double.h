// Emscripten 3.1.6's libc++ has std::from_chars for integers only. The web build
// force-includes this into every file to add the double overload the services use,
// on musl's strtod (correctly rounded, as the native library's from_chars is), with the
// same result for a value out of range.
#pragma once

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

namespace std {

inline from_chars_result from_chars(const char* first, const char* last, double& value) {
  const std::string text(first, last);
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  from_chars_result result{first + (end - text.c_str()), std::errc{}};
  if (end == text.c_str()) {
    result = {first, std::errc::invalid_argument};
  } else if (errno == ERANGE) {
    result.ec = std::errc::result_out_of_range;
  } else {
    value = parsed;
  }
  return result;
}

}  // namespace std
