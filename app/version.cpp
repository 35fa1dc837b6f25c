#include "app/version.h"

#include <SDL.h>
#include <curses.h>
#include <sndfile.h>

namespace app {

namespace {

// The version number has one home, the CMake project; the build passes it in.
constexpr const char* release = MUSIC_VERSION;

// libsndfile names itself "libsndfile-1.2.0"; ncurses "ncurses 6.4.20221231".
std::string after_prefix(std::string_view text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
  return std::string(text);
}

}  // namespace

std::string version_text(std::string_view program_name) {
  SDL_version sdl{};
  SDL_GetVersion(&sdl);
  const std::string sdl_text = std::to_string(sdl.major) + "." + std::to_string(sdl.minor) + "." +
                               std::to_string(sdl.patch);
  return std::string(program_name) + " " + release + "\n" +
         "ncurses " + after_prefix(curses_version(), "ncurses ") + ", SDL " + sdl_text +
         ", libsndfile " + after_prefix(sf_version_string(), "libsndfile-") + "\n";
}

}  // namespace app
