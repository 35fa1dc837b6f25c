// How a message names a system error: in our own words, lower case, as the rest of the
// message is written.
#pragma once

#include <string>

namespace platform {

/// An errno value in our own words, lower case: "no space left on device".
std::string error_text(int error);

}  // namespace platform
