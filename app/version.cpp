#include "app/version.h"

namespace app {

// The version number has one home, the CMake project; the build passes it in.
constexpr const char* release = MUSIC_VERSION;

std::string version_text(std::string_view program_name, const std::vector<LibraryVersion>& libraries) {
  std::string text = std::string(program_name) + " " + release + "\n";
  for (std::size_t i = 0; i < libraries.size(); ++i)
    text += (i == 0 ? "" : ", ") + libraries[i].name + " " + libraries[i].version;
  return text + "\n";
}

}  // namespace app
