#include "platform/window/window_host.h"

namespace platform::window {

// Placeholder until the window host is built: says so instead of pretending.
std::unique_ptr<Host> open_window_host(std::unique_ptr<audio::AudioOutput>) {
  throw SetupFailed("the window host is not built yet; use --headless");
}

}  // namespace platform::window
