// open_window_host for the programs: SDL's video and Xlib, and the libraries behind them,
// are loaded with the window module by the first run that opens a window.
#include "platform/window/window_host.h"
#include "platform/window/window_module.h"

namespace platform::window {

std::unique_ptr<Host> open_window_host(std::unique_ptr<audio::AudioOutput> audio) {
  const WindowModule& module =
      load_module<WindowModule>(window_module);
  return module.open(std::move(audio));
}

}  // namespace platform::window
