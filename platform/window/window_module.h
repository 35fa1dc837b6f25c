// The window module's table: what open_window_host asks of the module that holds SDL's
// video and Xlib.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/audio/audio_output.h"
#include "platform/host.h"
#include "platform/module.h"

namespace platform::window {

inline constexpr ModuleName window_module{"window.so", "music_window_module", "the window module"};

/// Its `open` is open_window_host itself, inside the module.
using WindowModule = ModuleTable<std::unique_ptr<Host>(std::unique_ptr<audio::AudioOutput> audio)>;

}  // namespace platform::window
