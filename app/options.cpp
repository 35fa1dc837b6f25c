/*
 * Turns the program's arguments into an Options, or into one line saying what is wrong with them.
 * parse_options first looks for help and version requests, then has apply_options run the rows of
 * host_option_table, whose handlers check single values and write straight into the Options. Rules
 * that need the whole line, such as options that exclude each other, wait for check_host_options,
 * which runs once every row has been applied without a problem. usage_text prints the help lines
 * of the same table, so a new row shows up in both parsing and help.
 */
#include "app/options.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "app/key_script.h"
#include "app/option_table.h"
#include "common/path_name.h"
#include "common/quote.h"
#include "platform/audio/sound_renderer.h"
#include "platform/output_file.h"

namespace app {

namespace {

using platform::audio::highest_rate_hz;
using platform::audio::lowest_rate_hz;
// Both bounds are inclusive, and the check, the error message and the help line of --audio-buffer
// all read them from here.
constexpr int min_buffer_frames = 64;
constexpr int max_buffer_frames = 8'192;

// A whole number within [low, high], digits only.
std::optional<long> parse_whole(std::string_view text, long low, long high) {
  // Nine digits make at most 999999999, which fits a 32-bit long, so the sum below cannot
  // overflow. Leading zeros count towards the nine.
  if (text.empty() || text.size() > 9) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // "512" builds up as 5, 51, 512. A sign or a space has already been refused as a non-digit.
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// A plain decimal within [low, high]: digits, at most one point.
std::optional<double> parse_decimal(std::string_view text, double low, double high) {
  // The loop below lets through digits and points and nothing else, which keeps out forms strtod
  // would take, such as "1e3", "-5", "inf" or hexadecimal.
  if (text.empty() || text.size() > 12) return std::nullopt;
  int points = 0;
  int digits = 0;
  for (char c : text) {
    if (c == '.') {
      ++points;
    } else if (c >= '0' && c <= '9') {
      ++digits;
    } else {
      return std::nullopt;
    }
  }
  // "5." and ".5" pass; "." has no digit and "1.2.3" has two points, so both are refused.
  if (points > 1 || digits == 0) return std::nullopt;
  // The copy gives strtod the terminating zero that a string_view need not have.
  const double value = std::strtod(std::string(text).c_str(), nullptr);
  if (!(value >= low && value <= high)) return std::nullopt;
  return value;
}

// The --export handler uses this to choose between midi_path and export_path. Case does not
// matter, so "b.MIDI" is a MIDI file too.
bool names_midi(std::string_view path) {
  return common::ends_with_ignoring_case(path, ".mid") || common::ends_with_ignoring_case(path, ".midi");
}

// An output's name and the endings its option can write.
struct OutputName {
  const char* option;
  // Refers to a string in the Options being checked, so an OutputName must not outlive it.
  const std::string& path;
  // The list's array lives as long as the OutputName only because the struct is an aggregate
  // initialized with braces; setting this member through a constructor would leave it dangling.
  std::initializer_list<std::string_view> endings;
  const char* endings_text;  // "must end in " what
  bool takes_standard_output = false;  // "-"
};

// What is wrong with the name (empty when nothing): none of its endings, or one with no name
// before it. No name at all is not this rule's to refuse.
std::string ending_problem(const OutputName& output) {
  // An empty path means the option was not given. "-" passes for --plot but not for --export,
  // whose rows leave takes_standard_output false.
  if (output.path.empty() || (output.takes_standard_output && output.path == "-")) return {};
  const std::string named = std::string(output.option) + ": " + common::quote_for_message(output.path);
  const std::string_view base = common::base_name(output.path);
  for (std::string_view ending : output.endings) {
    // An ending that does not match moves on to the next: "b.midi" fails ".mid" and then matches
    // ".midi".
    if (!common::ends_with_ignoring_case(base, ending)) continue;
    // Equal sizes mean the base name is nothing but the ending: for "out/.wav" both are 4
    // characters long.
    return base.size() == ending.size() ? named + " needs a name before its ending" : std::string();
  }
  return named + " must end in " + output.endings_text;
}

}  // namespace

OptionTable host_option_table(Options& o) {
  using Value = OptionRule::Value;
  // Makes the handler for options that just store a path. The inner lambda refers to the caller's
  // string rather than to the parameter, so it stays valid after path_into has returned, for as
  // long as the Options lives.
  auto path_into = [](std::string& target) {
    return [&target](std::string_view value) {
      target = std::string(value);
      return std::string();
    };
  };
  // Each row gives name, value kind, whether it may repeat, handler and help; none sets alone. The
  // help of --headless says that the options below need it, so a new headless-only option belongs
  // after that row and in the list in check_host_options.
  return {
      {"--window", Value::none, false,
       [&o](std::string_view) {
         // With both --window and --headless on the line the later one would win here;
         // check_host_options refuses the pair by looking at the names given.
         o.host = Options::HostKind::window;
         return std::string();
       },
       "  --window                 an SDL2 window instead of the terminal\n"},
      {"--audio", Value::any, false,
       [&o](std::string_view value) {
         // The row's kind is any, so a missing or empty value arrives here as "" and gets the
         // message that lists the choices instead of the general "needs a value".
         if (value == "auto") {
           o.audio = Options::Audio::automatic;
         } else if (value == "device") {
           o.audio = Options::Audio::device;
         } else if (value == "none") {
           o.audio = Options::Audio::none;
         } else {
           return "--audio must be auto, device or none, not " + common::quote_for_message(value);
         }
         return std::string();
       },
       "  --audio=auto|device|none sound device; auto falls back to silence with a notice\n"},
      {"--audio-buffer", Value::required, false,
       [&o](std::string_view value) {
         const auto n = parse_whole(value, min_buffer_frames, max_buffer_frames);
         if (!n) {
           return "--audio-buffer must be a whole number of frames from " +
                  std::to_string(min_buffer_frames) + " to " + std::to_string(max_buffer_frames) +
                  ", not " + common::quote_for_message(value);
         }
         o.audio_buffer_frames = static_cast<int>(*n);
         return std::string();
       },
       "  --audio-buffer=N         device buffer in frames, " + std::to_string(min_buffer_frames) +
           " to " + std::to_string(max_buffer_frames) + " (default " +
           std::to_string(platform::audio::default_buffer_frames) + ")\n"},
      {"--volume", Value::required, false,
       [&o](std::string_view value) {
         // Fractions are allowed, such as 12.5. The percentage is stored as it is, and
         // volume_level turns it into a level.
         const auto v = parse_decimal(value, 0, 100);
         if (!v) {
           return "--volume must be a number from 0 to 100 (percent of the default level), not " +
                  common::quote_for_message(value);
         }
         o.volume_percent = *v;
         return std::string();
       },
       "  --volume=N               loudness, 0 to 100 percent of the default level (100)\n"},
      {"--speaker", Value::any, false,
       [&o](std::string_view value) {
         const auto model = platform::audio::transducer_named(value);
         if (!model) return "--speaker must be ideal, cone or piezo, not " + common::quote_for_message(value);
         o.speaker = *model;
         return std::string();
       },
       "  --speaker=MODEL          what the speaker sounds like: ideal (the square wave as it\n"
       "                           is; the default), cone (the small speaker of a PC case)\n"
       "                           or piezo (a buzzer); in every host\n"},
      {"--headless", Value::none, false,
       [&o](std::string_view) {
         o.host = Options::HostKind::headless;
         return std::string();
       },
       "  --headless               no display and no device: a virtual clock that runs\n"
       "                           as fast as it can; the options below need it\n"},
      {"--keys", Value::required, false,
       [&o](std::string_view value) {
         KeyScript script = parse_key_script(value);
         // Returns before anything is stored, so keys and key_names change together or not at all.
         if (!script.error.empty()) return script.error;
         o.keys = std::move(script.keys);
         o.key_names = std::move(script.names);
         return std::string();
       },
       "  --keys=SCRIPT            keys at virtual times, e.g. F6@0.5,F10@4 (seconds; not\n"
       "                           decreasing). Names: F1-F12 Esc Enter Space Tab Backspace\n"
       "                           Up Down Left Right Home End PgUp PgDn Ins Del Pause Shift,\n"
       "                           Shift+/Ctrl+/Alt+ with any of these but Pause and Shift,\n"
       "                           Ctrl+/Alt+ with a character key (Ctrl+A, Alt+1),\n"
       "                           or one printable character (also a code page 437 one\n"
       "                           in UTF-8, as typed: é). At most 10000000 s\n"},
      {"--export", Value::required, true,
       [&o](std::string_view value) {
         // One sound file and one MIDI file at most; their endings tell them apart.
         std::string& target = names_midi(value) ? o.midi_path : o.export_path;
         // A path already filled means a second file of that kind. This works because the row's
         // kind is required: an empty value is refused before the handler, so the first file
         // always leaves its path non-empty. Endings are not judged here; "x.txt" lands in
         // export_path and is refused later by check_host_options.
         if (!target.empty()) {
           return std::string(names_midi(value) ? "--export names two MIDI files"
                                                : "--export names two sound files");
         }
         target = std::string(value);
         return std::string();
       },
       "  --export=FILE            render the sound into FILE (.wav or .flac), or what\n"
       "                           sounded into a MIDI file (.mid or .midi); both may be given\n"},
      {"--rate", Value::required, false,
       [&o](std::string_view value) {
         const auto n = parse_whole(value, lowest_rate_hz, highest_rate_hz);
         if (!n) {
           return "--rate must be a whole number of hertz from " + std::to_string(lowest_rate_hz) +
                  " to " + std::to_string(highest_rate_hz) + ", not " + common::quote_for_message(value);
         }
         // The range check above leaves a positive number that fits.
         o.rate_hz = static_cast<std::uint32_t>(*n);
         return std::string();
       },
       "  --rate=HZ                sample rate of the export, " + std::to_string(lowest_rate_hz) +
           " to " + std::to_string(highest_rate_hz) + " (default " +
           std::to_string(platform::audio::default_rate_hz) + ")\n"},
      {"--trace", Value::required, false, path_into(o.trace_path),
       "  --trace=FILE             tone trace: TICK<tab>note|gap<tab>DIVISOR<tab>LENGTH when an\n"
       "                           entry starts, TICK<tab>stop when the speaker goes off\n"},
      {"--plot", Value::required, false, path_into(o.plot_path),
       "  --plot=FILE              a piano roll of what sounded: FILE.svg, or FILE.pdf in\n"
       "                           A4 pages\n"},
      {"--screen-dump", Value::required, true,
       [&o](std::string_view value) {
         platform::headless::ScreenDump dump;
         std::string problem;
         const std::size_t at = value.rfind('@');
         if (at == std::string_view::npos) {
           // Without "@" the time stays unset, which stands for the end of the run.
           dump.path = std::string(value);
         } else {
           dump.path = std::string(value.substr(0, at));
           const std::string_view time = value.substr(at + 1);
           dump.at = parse_seconds(time);
           // The time is judged before the name, so a value with both wrong is reported for its
           // time.
           if (!dump.at) {
             problem = "--screen-dump: " + seconds_problem(time) + " after @ in " + common::quote_for_message(value);
           } else if (dump.path.empty()) {
             problem = "--screen-dump: no file name before @ in " + common::quote_for_message(value);
           }
         }
         // Stored even when there is a problem to report; parse_options throws the whole Options
         // away in that case.
         o.dumps.push_back(std::move(dump));
         return problem;
       },
       "  --screen-dump=FILE[@S]   the screen at S seconds (default: at the end); repeatable.\n"
       "                           FILE - is standard output, for --trace and --plot too\n"},
  };
}

// Goes by the names given, not by the values in o, because an option set to its default leaves no
// mark there: --rate with the default rate must still be refused without --headless.
std::string check_host_options(const Options& o, const GivenOptions& given) {
  auto has = [&](std::string_view name) { return given.contains(name); };
  if (has("--headless") && has("--window")) return "--window and --headless do not go together";
  if (!has("--headless")) {
    // When several of these are given, the message names the first in this list, not the first on
    // the line.
    for (std::string_view name : {"--keys", "--export", "--trace", "--plot", "--screen-dump", "--rate"}) {
      if (has(name)) return std::string(name) + " works only with --headless";
    }
  } else {
    // Refused whatever its value, --audio=none included. --volume and --speaker have no rule here,
    // so they go with every host.
    if (has("--audio")) return "--audio does not go with --headless (it has no sound device)";
    if (has("--audio-buffer")) {
      return "--audio-buffer does not go with --headless (it has no sound device)";
    }
  }
  // Each output's name ends in one of the endings its option writes, with a name before it.
  const OutputName outputs[] = {
      {"--export", o.export_path, {".wav", ".flac"}, ".wav or .flac (or .mid or .midi)"},
      {"--export", o.midi_path, {".mid", ".midi"}, ".mid or .midi"},
      {"--plot", o.plot_path, {".svg", ".pdf"}, ".svg or .pdf", true}};
  // A name with an unknown ending sits in export_path, so "--export=tune.txt" gets the first
  // entry's message; that is why its text mentions the MIDI endings as well.
  for (const OutputName& output : outputs) {
    if (std::string problem = ending_problem(output); !problem.empty()) return problem;
  }
  return {};
}

namespace {

// --help and --version answer before the table is read; given a value, they are still
// known options that take none, not unknown ones.
std::string value_given_to_a_bare_option(std::span<const std::string_view> args) {
  for (std::string_view arg : args) {
    for (std::string_view name : {"--help", "--version"}) {
      // The size test keeps the index within the argument. For "--help=x" the character at index 6
      // is "=", while "--helpful" has "f" there and is left for the table to refuse.
      if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        return std::string(name) + " takes no value";
      }
    }
  }
  return {};
}

}  // namespace

ParsedOptions parse_options(std::span<const std::string_view> args) {
  ParsedOptions result;
  Options& o = result.options;
  // A separate pass over the whole line, so a bad option before --help cannot get in its way. Both
  // flags may end up set.
  for (std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") o.help = true;
    if (arg == "--version") o.version = true;
  }
  // No other option has been read at this point, so the rest of the Options holds its defaults.
  if (o.help || o.version) return result;
  // Has to come before apply_options: the table has no rows for these two names and would call
  // them unknown.
  if (std::string problem = value_given_to_a_bare_option(args); !problem.empty()) {
    result.error = std::move(problem);
    return result;
  }

  // The table lives just for this call, while its handlers write into result.options through o.
  const AppliedOptions applied = apply_options(args, host_option_table(o));
  // The rules between options are checked only when every argument was applied, so a problem with
  // a single option is reported first.
  std::string problem = applied.error.empty() ? check_host_options(o, applied.given) : applied.error;
  if (!problem.empty()) {
    // Clears what the handlers wrote before the problem, so a caller sees either a complete set of
    // options or the defaults with an error.
    result.options = Options{};
    result.error = std::move(problem);
  }
  return result;
}

// Linear in the percentage: 100 gives default_volume, 50 half of it and 0 silence. No range check
// here; the --volume handler has already kept the value within 0 to 100.
float volume_level(double percent) {
  return static_cast<float>(platform::audio::default_volume * percent / 100.0);
}

std::string usage_text(std::string_view program_name) {
  const std::string name(program_name);
  // The table needs an Options to refer to, but its handlers are not run here, so nothing is
  // written into it.
  Options unused;
  // The line for --help and --version is written out by hand below the table's lines because these
  // two have no rows.
  return "Usage: " + name + " [host options]\n"
         "The program itself takes no options; these choose what stands in for the PC's\n"
         "screen, keyboard, speaker and clock. With none it runs in this terminal with the\n"
         "default sound device.\n"
         "\n" +
         options_help(host_option_table(unused)) +
         "  --help, --version\n"
         "A value follows its option after = or as the next argument: --trace=t.tsv or\n"
         "--trace t.tsv (no option's value may be left out).\n"
         "\n"
         "In a terminal, Esc then 1-9 gives F1-F9 and Esc then 0 gives F10, for terminals that\n"
         "keep those keys for themselves: type the two quickly, or set ESCDELAY (milliseconds,\n"
         "default 50) to allow more time. Ctrl+C is a key here, not an interrupt.\n"
         "\n"
         "A headless run still waiting for a key after the script is used up, with nothing\n"
         "sounding, ends after 60 s of virtual time (status 4), naming the keys after which\n"
         "the screen did not change. Keys arrive as if typed, so the programs' own flush of\n"
         "typed-ahead keys throws away a key at @0 (the music box reads the keyboard only\n"
         "once its key bar shows) and a key typed while a tune is handed over: F6@0.5,F10@4\n"
         "plays F6, but F10@0 is dropped unread.\n"
         "\n"
         "Exit status: 0 normal end, 1 run-time error report, 2 bad option, 3 cannot start\n"
         "(no terminal, display or sound device, output that cannot be opened or written),\n"
         "4 headless key script used up, 5 the window's display went away, 128+N ended by\n"
         "signal N (any signal whose default action ends a process).\n";
}

}  // namespace app
