// The window host: the PC text screen drawn from 8x16 bitmap fonts in an SDL2 window,
// with real key-down events, sound from an audio output.
#pragma once

#include <memory>

#include "platform/audio/audio_output.h"
#include "platform/host.h"

namespace platform::window {

/// Opens the window. Throws SetupFailed when there is no display or no font.
std::unique_ptr<Host> open_window_host(std::unique_ptr<audio::AudioOutput> audio);

}  // namespace platform::window
