// How the programs take a file's path apart: its base name, its folder and its ending.
// Header only and free of every dependency, so that each layer (the services, the hosts,
// the launcher and its options) reads a path by the same rules.
#pragma once

#include <cstddef>
#include <string_view>

namespace common {

/// What follows the last of `separators` in `path` (all of it when there is none).
constexpr std::string_view base_name(std::string_view path, std::string_view separators = "/") {
  const std::size_t slash = path.find_last_of(separators);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// The folder that holds the file `path` names: what comes before its last '/', "/" for a
/// file in the root, "." for a bare name.
constexpr std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

/// Whether `text` ends in `ending` (given in lower case), ASCII letters compared without
/// regard to case: "TUNE.WAV" ends in ".wav".
constexpr bool ends_with_ignoring_case(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  const std::string_view tail = text.substr(text.size() - ending.size());
  for (std::size_t i = 0; i < ending.size(); ++i) {
    const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
    if (c != ending[i]) return false;
  }
  return true;
}

}  // namespace common
