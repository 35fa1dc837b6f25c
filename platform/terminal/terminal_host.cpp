#include "platform/terminal/terminal_host.h"

namespace platform::terminal {

// Placeholder until the terminal host is built: says so instead of pretending.
std::unique_ptr<Host> open_terminal_host(std::unique_ptr<audio::AudioOutput>) {
  throw SetupFailed("the terminal host is not built yet; use --headless");
}

}  // namespace platform::terminal
