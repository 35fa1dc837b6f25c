// speaker's command line: the host options that make sense for a line-mode command, --let
// and --file, the MusicStrings, and the text of --help.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "speaker/midi_import.h"

namespace speaker {

inline constexpr const char* usage_line =
    "usage: speaker [host options] [--quiet] [--let NAME=VALUE]... [--file=FILE] [--] [MUSICSTRING]...\n"
    "       speaker [host options] [--quiet] --import=SONG.mid [--track=N] [--channel=N] [--chords=top|arpeggio]";

/// The command line as speaker reads it.
struct CommandLine {
  app::Options options;                     // the host options
  std::vector<std::string> definitions;     // --let NAME=VALUE, in order
  std::vector<std::string_view> strings;    // the MusicString arguments, in order
  std::string file;                         // --file; "-" is standard input
  std::string file_option;                  // how it was given: "--file" or "-"
  bool has_file = false;
  std::string import_file;                  // --import: a MIDI file in place of the calls
  bool has_import = false;
  ImportOptions import_options;             // --track, --channel, --chords
  bool quiet = false;                       // --quiet: no status line
  bool help = false;
  bool version = false;
  std::string error;  // one line when the command line is bad
};

/// Reads the arguments after the program name: the host options that make sense for a
/// line-mode command (the launcher's own rows), --let and --file, each value after "=" or
/// as the next argument. "--" ends the options: everything after it is a MusicString but a
/// lone "-", which is standard input (--file=-) wherever it stands. Options of the
/// full-screen programs that have no meaning here (--window, --keys, --screen-dump) are
/// refused.
CommandLine read_command_line(std::span<const std::string_view> args);

/// The text of --help.
std::string speaker_usage();

}  // namespace speaker
