// The line host: sound only, for a line-mode command that leaves the terminal to the shell.
// There is no screen and no keyboard; waits sleep on the sound output's clock and wake at
// once for an ending signal, which ends the run in order (RunStopped with 128 + N), and for
// a stop (Ctrl+Z), which lets the command take its line off the terminal first.
#pragma once

#include <functional>
#include <memory>

#include "platform/audio/audio_output.h"
#include "platform/host.h"

namespace platform::line {

/// A host over `audio` that catches every ending signal and SIGTSTP while it lives. On
/// SIGTSTP it calls `before_stop` (when given), then stops as the default action would,
/// and goes on when continued. The error report (write_console) goes to standard error.
std::unique_ptr<Host> open_line_host(std::unique_ptr<audio::AudioOutput> audio,
                                     std::function<void()> before_stop = {});

}  // namespace platform::line
