/*
 * Turns the arguments into a CommandLine through one table of option rows, each holding a name, a
 * rule for its value, an action and its help text. The same table serves parsing and --help, so a
 * row added to it reaches both. The actions hold references into the CommandLine they fill, so
 * that object must outlive the table. Reading goes in a fixed order: help and version first, then
 * the rows, then the checks on options given together. A failure comes back as text in `error`
 * with everything else reset.
 */
#include "speaker/command_line.h"

#include <charconv>

#include "app/option_table.h"
#include "common/quote.h"
#include "common/path_name.h"

namespace speaker {
namespace {

// The full-screen programs' options that mean nothing here.
constexpr std::string_view refused_rows[] = {"--window", "--keys", "--screen-dump"};

// speaker's own rows and the host rows it takes, in the order --help lists them, then the
// full-screen programs' rows it refuses, which --help leaves out.
app::OptionTable speaker_table(CommandLine& line) {
  using Value = app::OptionRule::Value;
  // An action returns an empty string when it takes the value, and otherwise the message that ends
  // the reading.
  app::OptionTable table = {
      {"--let", Value::required, true,
       [&line](std::string_view value) {
         // Kept whole and in order: nothing here splits NAME from VALUE or checks either.
         line.definitions.emplace_back(value);
         return std::string();
       },
       "  --let NAME=VALUE         a variable for \"XNAME;\" (a text) or \"=NAME;\" (a number):\n"
       "                           a VALUE that reads as a number is one; repeatable, once\n"
       "                           for each name\n"},
      {"--file", Value::required, false,
       [&line](std::string_view value) {
         // The name alone cannot tell "not given" from an empty one, so has_file records that the
         // option was there.
         line.file = std::string(value);
         line.has_file = true;
         return std::string();
       },
       "  --file=FILE              one call per line of FILE (- for standard input), after\n"
       "                           the arguments; a lone - argument is --file=-\n",
       "-"},
      {"--quiet", Value::none, false,
       [&line](std::string_view) {
         line.quiet = true;
         return std::string();
       },
       "  --quiet                  no status line (errors are still reported)\n"},
  };
  // A MIDI file in place of the calls, and which of its notes make the voice.
  auto number_into = [](std::optional<int>& target, const char* name, int highest) {
    // The action is called after number_into has returned. That works because `target` refers to a
    // field of the caller's CommandLine and `name` points to a literal.
    return [&target, name, highest](std::string_view value) {
      int n = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
      // from_chars stops at the first character that is no digit, so the test on `end` is what
      // refuses "3x". Empty or overflowing text sets `error`, and "-1" parses but falls below 1.
      // With a highest of 16, "16" passes and "17" does not.
      if (error != std::errc() || end != value.data() + value.size() || n < 1 || n > highest) {
        return std::string(name) + " must be a whole number from 1 to " + std::to_string(highest) + ", not " +
               common::quote_for_message(value);
      }
      // Written only once the value has passed. Left unset, the track means every track, and the
      // channel every one but the drums.
      target = n;
      return std::string();
    };
  };
  const app::OptionTable import_rows = {
      {"--import", Value::required, false,
       [&line](std::string_view value) {
         line.import_file = std::string(value);
         line.has_import = true;
         return std::string();
       },
       "  --import=SONG.mid        a MIDI file's tune (format 0 or 1, up to 24 hours) in place\n"
       "                           of MUSICSTRINGs and --file: one voice of it as\n"
       "                           MusicStrings, each note within a playback tick of the\n"
       "                           file's time\n"},
      {"--track", Value::required, false, number_into(line.import_options.track, "--track", 65535),
       "  --track=N                the voice from track N only (counted from 1)\n"},
      {"--channel", Value::required, false, number_into(line.import_options.channel, "--channel", 16),
       "  --channel=N              the voice from channel N only (1 to 16; 10 is the drums)\n"},
      {"--chords", Value::required, false,
       [&line](std::string_view value) {
         if (value != "top" && value != "arpeggio") {
           return "--chords must be top or arpeggio, not " + common::quote_for_message(value);
         }
         line.import_options.arpeggio = value == "arpeggio";
         return std::string();
       },
       "  --chords=top|arpeggio    a chord as its top note (the default), or its notes cycled\n"
       "                           at the shortest length the language plays\n"},
  };
  table.insert(table.end(), import_rows.begin(), import_rows.end());
  // The host options that make sense without a screen, as the launcher defines them.
  app::OptionTable host =
      app::select_options(app::host_option_table(line.options),
                          {"--audio", "--audio-buffer", "--volume", "--speaker", "--headless", "--export",
                           "--rate", "--trace", "--plot"});
  // speaker's --export also writes what sounded as a tune file, MusicStrings again.
  for (app::OptionRule& rule : host) {
    if (rule.name != "--export") continue;
    // `sound` copies the host's action before rule.apply is replaced, so the new action can hand
    // over to the old one instead of calling itself.
    rule.apply = [&line, sound = rule.apply](std::string_view value) {
      // The hosts' message names only the endings the full-screen programs write.
      bool known = false;
      for (std::string_view ending : {".wav", ".flac", ".mid", ".midi", ".txt"}) {
        known = known || common::ends_with_ignoring_case(value, ending);
      }
      // Case does not count: "SONG.WAV" passes, "song.ogg" is refused here and never reaches the
      // host's action.
      if (!known) {
        return "--export: " + common::quote_for_message(value) +
               " must end in .wav or .flac (or .mid, .midi or .txt)";
      }
      if (!common::ends_with_ignoring_case(value, ".txt")) return sound(value);
      // A path already set marks an earlier .txt, so a second one is refused rather than replacing
      // the first.
      if (!line.options.tune_path.empty()) return std::string("--export names two tune files");
      // The value is known to end in .txt, so a base name of 4 characters is the ending alone, as
      // in "out/.txt".
      if (common::base_name(value).size() == 4) {
        return "--export: " + common::quote_for_message(value) + " needs a name before its ending";
      }
      line.options.tune_path = std::string(value);
      return std::string();
    };
    // The help is replaced together with the action, or --help would not mention the tune file.
    rule.help =
        "  --export=FILE            render the sound into FILE (.wav or .flac), or what\n"
        "                           sounded into a MIDI file (.mid or .midi) or a tune file\n"
        "                           (.txt, one call a line); one of each kind may be given\n";
  }
  table.insert(table.end(), host.begin(), host.end());
  // Refused whatever follows them, so that their value never reads as a MusicString.
  for (const std::string_view refused : refused_rows) {
    // `refused` is captured by copy because the loop variable is gone when the action runs; the
    // literal it views lasts as long as the program.
    table.push_back({std::string(refused), Value::any, true,
                     [refused](std::string_view) {
                       return std::string(refused) +
                              " is for the full-screen programs; speaker plays on the sound device, or "
                              "--headless with --export, --trace and --plot";
                     },
                     ""});
  }
  return table;
}

}  // namespace

// `strings` holds views of the arguments, not copies, so the text behind `args` must outlive the
// result.
CommandLine read_command_line(std::span<const std::string_view> args) {
  CommandLine line;
  auto fail = [&line](std::string message) {
    // Drops whatever the rows had already stored, so a caller never sees half-read options beside
    // an error.
    line = CommandLine{};
    line.error = std::move(message);
    return line;
  };
  // --help and --version win over anything else, so a user can always ask for them.
  for (const std::string_view arg : args) {
    // After "--" even "--help" is a MusicString. Before it the scan does not know which arguments
    // are values, so "--file --help" asks for help.
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") line.help = true;
    if (arg == "--version") line.version = true;
  }
  // Returns before any row is applied, so a bad option elsewhere does not hide the help.
  if (line.help || line.version) return line;

  const app::OptionTable table = speaker_table(line);
  const app::AppliedOptions applied =
      app::apply_options(args, table, [&line](std::string_view string) { line.strings.push_back(string); });
  if (!applied.error.empty()) return fail(applied.error);
  // Needs the rows applied first, since it takes the finished options and the names that were
  // given.
  if (std::string problem = app::check_host_options(line.options, applied.given); !problem.empty()) {
    return fail(std::move(problem));
  }
  // The mapped value is the spelling used, "--file" or "-".
  if (const auto file = applied.given.find("--file"); file != applied.given.end()) line.file_option = file->second;
  if (!line.has_import) {
    // Asks what was given, not what was stored: "--chords top" stores false, which looks the same
    // as no --chords at all.
    for (const char* name : {"--track", "--channel", "--chords"}) {
      if (applied.given.contains(name)) return fail(std::string(name) + " works only with --import");
    }
  } else if (line.has_file || !line.strings.empty()) {
    return fail("--import plays a MIDI file in place of MUSICSTRINGs and --file: give one or the other");
  } else if (!line.definitions.empty()) {
    return fail("--let does not go with --import (its tune refers to no variable)");
  }
  // A line with nothing to play is no error here; the caller has to notice it.
  return line;
}

std::string speaker_usage() {
  // Only gives the table's actions something to refer to; its contents are not used.
  CommandLine unused;
  // --help and --version have no rows, being caught before the table is built, so their line is
  // written by hand after the table's.
  return std::string(usage_line) + "\n"
         "Plays MusicStrings on the sound device: each MUSICSTRING argument is one play_music\n"
         "call, then one call per line of FILE (blank lines and lines starting with # are\n"
         "skipped). Tempo, length, octave, articulation and mode carry from one call to the\n"
         "next. It ends when everything has sounded. With --headless and no output it only\n"
         "checks the strings. The language (every command, its range and default): the\n"
         "MUSIC STRINGS section of speaker(1).\n"
         "\n" +
         app::options_help(speaker_table(unused)) +
         "  --help, --version\n"
         "A value follows its option after = or as the next argument: --file=tune.txt or\n"
         "--file tune.txt (no option's value may be left out).\n"
         "\n"
         "On a terminal, one status line on standard error shows what is heard (--quiet: none);\n"
         "Ctrl+C stops.\n"
         "\n"
         "Exit status: 0 all played, 1 a MusicString failed (the message, where and why)\n"
         "or the --import file is no MIDI file to play (what is wrong, at which byte),\n"
         "2 bad option, --let or file, or nothing to play, 3 cannot start (no sound device\n"
         "with --audio=device, output not writable), 128+N ended by signal N.\n";
}

}  // namespace speaker
