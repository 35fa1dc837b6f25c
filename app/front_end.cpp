/*
 * Turns the parsed options into the settings that the sound device and the headless host take, and
 * turns the end of a run into a message and an exit status. Both sets of settings get their volume
 * through volume_level, so one percentage means the same level in either. Failures are worded by
 * the calls underneath; print and report_failures pass that wording to complain before they return
 * a status.
 */
#include "app/front_end.h"

#include <cstdio>

#include "platform/host.h"
#include "platform/standard_output.h"
#include "services/program_end.h"

namespace app {

void complain(const std::string& program, const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), line.c_str());
}

int print(const std::string& program, const std::string& text) {
  // An empty string means the text was written; anything else is the reason it was not, ready to
  // print as it stands.
  if (const std::string problem = platform::write_standard_output(text); !problem.empty()) {
    complain(program, problem);
    return services::exit_status::setup;
  }
  return services::exit_status::normal_end;
}

namespace {

platform::audio::AudioOptions audio_options(const Options& o) {
  platform::audio::AudioOptions a;
  // A value that is neither device nor none becomes automatic.
  a.mode = o.audio == Options::Audio::device ? platform::audio::AudioOptions::Mode::device
           : o.audio == Options::Audio::none ? platform::audio::AudioOptions::Mode::none
                                             : platform::audio::AudioOptions::Mode::automatic;
  a.buffer_frames = o.audio_buffer_frames;
  a.volume = volume_level(o.volume_percent);
  a.model = o.speaker;
  return a;
}

}  // namespace

std::unique_ptr<platform::audio::AudioOutput> open_audio(const Options& options, std::string& notice) {
  return platform::audio::open_audio(audio_options(options), notice);
}

platform::headless::HeadlessConfig headless_config(const Options& o) {
  platform::headless::HeadlessConfig config;
  config.keys = o.keys;
  config.key_names = o.key_names;
  config.dumps = o.dumps;
  config.export_path = o.export_path;
  config.rate_hz = o.rate_hz;
  config.volume = volume_level(o.volume_percent);
  config.model = o.speaker;
  config.trace_path = o.trace_path;
  config.plot_path = o.plot_path;
  config.midi_path = o.midi_path;
  config.tune_path = o.tune_path;
  config.console_redirected = true;
  return config;
}

void watch_signals(platform::headless::HeadlessConfig& config, const platform::SignalWatch& signals) {
  // The lambda holds a reference, so a wait that asks later sees the state of the signals at that
  // moment, not a copy taken here.
  config.ending_signal = [&signals] { return signals.ending_signal(); };
  config.signal_fd = signals.fd();
}

int report_failures(const std::string& program, const std::function<int()>& run) {
  const services::RunEnd end = services::end_of_run(run);
  if (!end.reason.empty()) complain(program, end.reason);
  return end.status;
}

}  // namespace app
