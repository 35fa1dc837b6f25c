// What --version prints: the release, and the libraries this binary is running with.
#pragma once

#include <string>
#include <string_view>

namespace app {

/// "NAME VERSION" on the first line, then the versions of ncurses, SDL and libsndfile in
/// use (as loaded, which may be newer than the ones it was built against).
std::string version_text(std::string_view program_name);

}  // namespace app
