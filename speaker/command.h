// The speaker command: plays, checks or exports MusicStrings given as arguments, in a file
// or on standard input, on the sound device or headless. A line-mode command: it never takes
// over the terminal, and shows at most one status line on standard error.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace speaker {

/// The command line split into what speaker reads itself and the host options.
struct CommandLine {
  std::vector<std::string_view> host_options;  // for the launcher's option parser
  std::vector<std::string_view> definitions;   // --let NAME=VALUE, in order
  std::vector<std::string_view> strings;       // the MusicString arguments, in order
  std::string file;                            // --file; "-" is standard input
  bool has_file = false;
  bool help = false;
  bool version = false;
  std::string error;  // one line when the command line is bad
};

/// Splits the arguments after the program name. "--" ends the options: everything after it
/// is a MusicString. Options of the full-screen programs that have no meaning here
/// (--window, --keys, --screen-dump) are refused.
CommandLine split_command_line(std::span<const std::string_view> args);

/// The text of --help.
std::string speaker_usage();

/// Runs the command; returns the exit status.
int run_speaker(int argc, char** argv);

}  // namespace speaker
