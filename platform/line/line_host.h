// The line host: sound only, for a line-mode command that leaves the terminal to the shell.
// There is no screen and no keyboard; waits sleep on the sound output's clock and wake at
// once for an ending signal, which ends the run in order (RunStopped with 128 + N).
#pragma once

#include <memory>

#include "platform/audio/audio_output.h"
#include "platform/host.h"

namespace platform::line {

/// A host over `audio` that catches SIGTERM, SIGHUP, SIGINT and SIGQUIT while it lives.
/// The error report (write_console) goes to standard error.
std::unique_ptr<Host> open_line_host(std::unique_ptr<audio::AudioOutput> audio);

}  // namespace platform::line
