// The window host: the PC text screen drawn from 8x16 bitmap fonts in an SDL2 window,
// with real key-down events, sound from an audio output.
//
// - Cells are 8x16 pixels (640x400), so the left half block is exactly half its cell;
//   the window scales by whole multiples with nearest-pixel filtering, letterboxed, and
//   Alt+Enter switches desktop fullscreen on and off (no program reacts to that key).
// - Keys are decoded by their place on a US keyboard, as the PC's keyboard BIOS would.
//   The desktop's auto-repeat is ignored: a held key gives one keystroke.
// - Closing the window ends the run in order with status 143 (128 + SIGTERM), as SIGTERM
//   does; SIGTERM, SIGHUP, SIGINT and SIGQUIT end it with 128 + the signal.
// - What a program writes is on the display within one VGA frame (14.3 ms), or before the
//   program waits, whichever comes first; a frame that would look the same is not drawn.
// - The error report is written into the window at the cursor, as the PC's console output
//   is, and copied to standard output. The window is the console, so the closing prompt
//   always runs there (console_redirected() is false).
#pragma once

#include <memory>

#include "platform/audio/audio_output.h"
#include "platform/host.h"

namespace platform::window {

/// Opens the window. Throws SetupFailed (one line) when there is no display (no DISPLAY
/// and no Wayland socket, or SDL could only offer an offscreen driver) or no font.
std::unique_ptr<Host> open_window_host(std::unique_ptr<audio::AudioOutput> audio);

}  // namespace platform::window
