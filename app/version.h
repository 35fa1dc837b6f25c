// What --version prints: the release, and the libraries a binary is running with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

/// One library and its release as loaded, e.g. {"SDL", "2.26.5"}.
struct LibraryVersion {
  std::string name;
  std::string version;
};

/// "NAME VERSION" on the first line, then the libraries, e.g. "SDL 2.26.5, libsndfile 1.2.0".
std::string version_text(std::string_view program_name, const std::vector<LibraryVersion>& libraries);

}  // namespace app
