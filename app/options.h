// The host options every program binary takes: which host stands in for the PC, and how
// a headless run is scripted and recorded. Parsing is pure; checking the output paths
// against the file system is a separate step.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/option_table.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/transducer.h"
#include "platform/headless/headless_host.h"

namespace app {

struct Options {
  enum class HostKind { terminal, window, headless };
  enum class Audio { automatic, device, none };

  HostKind host = HostKind::terminal;
  Audio audio = Audio::automatic;
  int audio_buffer_frames = platform::audio::default_buffer_frames;
  std::vector<platform::headless::ScriptedKey> keys;
  std::vector<std::string> key_names;  // the script's entries as written
  std::string export_path;  // the sound file (.wav or .flac)
  std::string midi_path;    // the MIDI file (.mid or .midi)
  std::string tune_path;    // the tune file (.txt): what sounded as MusicStrings (speaker)
  std::uint32_t rate_hz = platform::audio::default_rate_hz;
  std::string trace_path;
  std::string plot_path;
  std::vector<platform::headless::ScreenDump> dumps;
  double volume_percent = 100;  // of the default level
  platform::audio::Transducer speaker = platform::audio::Transducer::ideal;
  bool help = false;
  bool version = false;
};

struct ParsedOptions {
  Options options;
  std::string error;  // one line when the options are bad, else empty
};

/// The host options as a table writing into `options` (which must outlive it), in the
/// order --help lists them; a command taking some of them selects their rows.
OptionTable host_option_table(Options& options);

/// The rules between the host options `given` (applied into `options`): one line naming
/// the first broken one, or an empty string.
std::string check_host_options(const Options& options, const GivenOptions& given);

/// Parses the arguments after the program name. --help and --version win over anything
/// else on the line, so a user can always ask for them.
ParsedOptions parse_options(std::span<const std::string_view> args);

/// Checks, without creating or opening anything, that every output of `options` can be
/// written where its name leads (see output_targets.cpp) and that no two outputs are one
/// file; returns one line or an empty string.
std::string check_output_paths(const Options& options);

/// The peak level of the square wave for a --volume in percent of the default level.
float volume_level(double percent);

/// The text of --help.
std::string usage_text(std::string_view program_name);

}  // namespace app
