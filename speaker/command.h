// The speaker command: plays, checks or exports MusicStrings given as arguments, in a file
// or on standard input, on the sound device or headless. A line-mode command: it never takes
// over the terminal, and shows at most one status line on standard error.
#pragma once

namespace speaker {

/// Runs the command; returns the exit status.
int run_speaker(int argc, char** argv);

}  // namespace speaker
