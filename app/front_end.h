// What every front end does around its run, the program binaries' launcher and the speaker
// command alike: one line per message on stderr, --help and --version on standard output,
// the sound device and the headless host as the host options set them up, and one ladder
// from what a run throws to a message and an exit status. None of it needs a terminal or
// a window, so a line-mode command links none.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/options.h"
#include "platform/audio/audio_output.h"
#include "platform/headless/headless_host.h"
#include "platform/signals.h"

namespace app {

/// "PROGRAM: LINE" on stderr.
void complain(const std::string& program, const std::string& line);

/// Writes `text` (a --help or --version) to standard output: the status of a normal end,
/// or, when it cannot be written there (a full disk, a closed descriptor), the reason on
/// stderr and the status of a set-up failure, as any GNU program does.
int print(const std::string& program, const std::string& text);

/// Opens the sound device the host options ask for (mode, buffer, volume, speaker model);
/// `notice` as platform::audio::open_audio.
std::unique_ptr<platform::audio::AudioOutput> open_audio(const Options& options, std::string& notice);

/// The headless host's configuration from the host options: the key script, the dumps and
/// the outputs. There is no keyboard to answer a closing prompt, so the console counts as
/// redirected; the signals are the caller's to watch.
platform::headless::HeadlessConfig headless_config(const Options& options);

/// Lets `signals` end a headless run in order: asked at every wait, and the waits of the
/// end (a slow reader of an output) and of the reading of calls give way to it. `signals`
/// must outlive the host.
void watch_signals(platform::headless::HeadlessConfig& config, const platform::SignalWatch& signals);

/// Runs `run` and returns its status; what it throws becomes one line on stderr and the
/// status for it, by services::end_of_run: a signal its 128 + N, a host that cannot serve
/// or no sound device a set-up failure, anything else an internal error.
int report_failures(const std::string& program, const std::function<int()>& run);

}  // namespace app
