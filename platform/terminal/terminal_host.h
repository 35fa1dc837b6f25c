// The terminal host: the 80x25 cells in the user's terminal through ncursesw, keys decoded
// to PC key events, sound from an audio output, the terminal handed back clean on every
// way out.
#pragma once

#include <memory>

#include "platform/audio/audio_output.h"
#include "platform/host.h"

namespace platform::terminal {

/// Takes over the controlling terminal. Throws SetupFailed, leaving the terminal untouched,
/// when it cannot serve (not a terminal, unknown or dumb TERM, no UTF-8, smaller than 80x25).
/// The terminal is restored when the returned host is destroyed.
std::unique_ptr<Host> open_terminal_host(std::unique_ptr<audio::AudioOutput> audio);

}  // namespace platform::terminal
