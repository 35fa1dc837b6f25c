#include "speaker/command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/front_end.h"
#include "app/options.h"
#include "app/version.h"
#include "common/quote.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/sound_file.h"
#include "platform/headless/headless_host.h"
#include "platform/line/line_host.h"
#include "platform/signals.h"
#include "services/program_end.h"
#include "speaker/calls.h"
#include "speaker/command_line.h"
#include "speaker/player.h"
#include "speaker/status_line.h"
#include "speaker/tune_writer.h"

namespace speaker {
namespace {

constexpr const char* program_name = "speaker";

void complain(const std::string& line) { app::complain(program_name, line); }

// Tells how a run ended, one line, and gives its status. Ctrl+C is the user's own doing:
// the shell's prompt on a clean line says enough.
int reported(const services::RunEnd& end) {
  if (!end.reason.empty() && end.status != 128 + SIGINT) complain(end.reason);
  return end.status;
}

// An output named onto the file the calls are read from (one name, a link, a hard link)
// would replace it with what was taken from it: refused before the run.
std::string output_onto_input(const CommandLine& line) {
  const bool import = line.has_import;
  if (!import && (!line.has_file || line.file == "-")) return {};
  const std::string& input = import ? line.import_file : line.file;
  struct stat read {};
  if (::stat(input.c_str(), &read) != 0) return {};
  const app::Options& o = line.options;
  const std::pair<const char*, const std::string*> outputs[] = {
      {"--export", &o.export_path}, {"--export", &o.midi_path}, {"--export", &o.tune_path},
      {"--trace", &o.trace_path},   {"--plot", &o.plot_path}};
  for (const auto& [option, name] : outputs) {
    struct stat written {};
    if (name->empty() || ::stat(name->c_str(), &written) != 0) continue;
    if (written.st_dev == read.st_dev && written.st_ino == read.st_ino) {
      return std::string(option) + ": " + common::quote_for_message(*name) + " is the file read (" +
             (import ? "--import" : "--file") + "): it would be written over";
    }
  }
  return {};
}

void report_failure(const Failed& failed) {
  std::fputs(failure_report(program_name, failed.failure()).c_str(), stderr);
}

// What performs each call. On a terminal a person types the calls: a line that fails is
// reported and the next one read, as a shell does, and `failed` remembers it; from a file
// or a pipe (and for the arguments) the first failure ends the run.
std::function<void(std::string_view, const Origin&)> performer(Player& player, const Calls& calls,
                                                               bool& failed) {
  return [&player, &failed, typed = calls.typed()](std::string_view text, const Origin& origin) {
    if (!typed || origin.kind != Origin::Kind::line) return player.play(text, origin);
    // What earlier lines queued sounds out first: a failure drops only its own line's notes.
    player.finish();
    try {
      player.play(text, origin);
    } catch (const Failed& failure) {
      report_failure(failure);
      failed = true;
    }
  };
}

// How long the calls last in all, played on a virtual clock before they are heard.
std::uint64_t length_of(const Calls& calls, const services::MusicVariables& variables) {
  platform::SignalWatch signals(false);
  platform::headless::HeadlessConfig config;
  app::watch_signals(config, signals);
  platform::headless::HeadlessHost host(std::move(config));
  Player player(host, variables);
  try {
    calls.each([&player](std::string_view text, const Origin& origin) { player.play(text, origin); },
               host, [] {});
    player.finish();
  } catch (const Failed&) {
    // Heard up to the failure; the real run reports it.
  } catch (const ImportFailed&) {
    // The same.
  }
  return host.now();
}

int run_headless(const app::Options& o, Calls& calls, bool import,
                 const services::MusicVariables& variables) {
  platform::SignalWatch signals(false);
  platform::headless::HeadlessConfig config = app::headless_config(o);
  config.recording_title = program_name;
  // The tune file of an import is its tune as made; of any other run, what sounded.
  if (!import) {
    config.tune_of_events = [](platform::record::ByteOutput& out) -> std::unique_ptr<platform::record::SoundEventSink> {
      return std::make_unique<SoundedTune>(out);
    };
  }
  // An ending signal ends the run with nothing written: an export is whole or absent.
  app::watch_signals(config, signals);
  platform::headless::HeadlessHost host(std::move(config));
  if (import) calls.on_import_line([&host](std::string_view line) { host.write_tune(line); });
  // A run that fails, as one ended by a signal, writes nothing: every output already there
  // stays as it was, and none is made (what the host stages has no name until the end).
  // Lines typed at a terminal are the exception: one that fails is skipped, nothing of it
  // sounds, and the outputs hold whole what the others played.
  bool failed = false;
  const services::RunEnd end = services::end_of_run([&] {
    Player player(host, variables);
    // Nothing is heard or written before the end: without a tune file, whose comments
    // count the whole file's notes first, the file is read once as it plays, and as no one
    // reads the tune, its notes are played as planned, never written out and read back.
    if (import && o.tune_path.empty()) {
      calls.import_in_one_pass([&player](std::span<const PlannedNote> notes) { player.play_planned(notes); });
    }
    try {
      const std::string problem = calls.each(performer(player, calls, failed), host, [] {});
      if (!problem.empty()) {
        complain(problem);
        return services::exit_status::usage;
      }
      player.finish();
    } catch (const Failed& failure) {
      report_failure(failure);
      return services::exit_status::run_time_error;
    } catch (const ImportFailed& failure) {
      complain(failure.what());
      return services::exit_status::run_time_error;
    }
    return services::exit_status::normal_end;
  });
  if (end.how != services::RunEnd::How::returned || end.status != services::exit_status::normal_end) {
    return reported(end);
  }
  // A signal while the end writes the outputs (or waits on a slow reader of one).
  if (const services::RunEnd written = services::end_of_outputs([&] { host.finish(); });
      written.status != services::exit_status::normal_end) {
    return reported(written);
  }
  // Typed lines that failed were each reported as they came.
  return failed ? services::exit_status::run_time_error : services::exit_status::normal_end;
}

int run_real(const app::Options& o, bool quiet, Calls& calls, bool import,
             const services::MusicVariables& variables) {
  // Typed lines would be echoed into the status line: it is left out for them.
  const bool status_wanted = !quiet && ::isatty(STDERR_FILENO) == 1 && !calls.typed();
  std::optional<std::uint64_t> total;
  // An import's length is known from the pass that checks the file before it plays: a
  // pass of its own to play it out would read a file of any size twice more.
  if (status_wanted && import) {
    calls.on_import_length([&total](std::uint64_t periods) { total = periods; });
  } else if (status_wanted && calls.rereadable()) {
    total = length_of(calls, variables);
  }
  std::string notice;
  auto audio = app::open_audio(o, notice);
  if (!notice.empty()) complain(notice);
  StatusLine status(status_wanted, takes_escapes(std::getenv("TERM")));
  // Ctrl+Z: the line (and the terminal's "^Z" after it) goes before the shell says
  // "Stopped"; the first redraw after the continue brings it back.
  const auto line = platform::line::open_line_host(std::move(audio), [&status] { status.clear(); });
  Player* playing = nullptr;
  const auto redraw = [&] {
    if (playing != nullptr) status.show(playing->sounding(), playing->elapsed(), total);
  };
  StatusHost host(*line, redraw);
  Player player(host, variables);
  playing = &player;
  bool failed = false;
  std::string problem;
  const services::RunEnd end = services::end_of_run([&] {
    try {
      problem = calls.each(performer(player, calls, failed), host, redraw);
      player.finish();
    } catch (const Failed& failure) {
      status.clear();
      report_failure(failure);
      return services::exit_status::run_time_error;
    } catch (const ImportFailed& failure) {
      player.stop();
      status.clear();
      complain(failure.what());
      return services::exit_status::run_time_error;
    }
    return services::exit_status::normal_end;
  });
  if (end.how != services::RunEnd::How::returned) {
    player.stop();
    status.clear();
    return reported(end);
  }
  if (end.status != services::exit_status::normal_end) return end.status;
  status.clear();
  if (!problem.empty()) {
    complain(problem);
    return services::exit_status::usage;
  }
  return failed ? services::exit_status::run_time_error : services::exit_status::normal_end;
}

}  // namespace

int run_speaker(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const CommandLine line = read_command_line(args);
  if (!line.error.empty()) {
    complain(line.error);
    return services::exit_status::usage;
  }
  if (line.help) return app::print(program_name, speaker_usage());
  if (line.version) {
    // The status line is plain escape codes, not terminfo: of the libraries, only these are used.
    return app::print(program_name, app::version_text(program_name, {{"SDL", platform::audio::sdl_library_version()},
                                                                  {"libsndfile", platform::audio::sound_file_library_version()}}));
  }
  const app::Options& o = line.options;
  services::MusicVariables variables;
  for (const std::string& definition : line.definitions) {
    if (const std::string problem = define_variable(variables, definition); !problem.empty()) {
      complain(problem);
      return services::exit_status::usage;
    }
  }
  if (line.strings.empty() && !line.has_file && !line.has_import) {
    std::fprintf(stderr, "%s\nTry 'speaker --help' for more information.\n", usage_line);
    return services::exit_status::usage;
  }
  // The file first: a closed standard input is seen before any descriptor takes its place.
  Calls calls(line);
  if (const std::string problem = calls.open(); !problem.empty()) {
    complain(problem);
    return services::exit_status::usage;
  }
  // A MIDI file that cannot be read or is none fails as a tune that cannot be played does.
  // Finding its tracks walks the heads of every chunk before them, however many: a signal
  // is heard there as in the run.
  if (line.has_import) {
    std::string problem;
    const services::RunEnd opened = services::end_of_run([&] {
      platform::SignalWatch signals(false);
      const auto look = [&signals] {
        if (const int sig = signals.ending_signal(); sig != 0) {
          throw platform::RunStopped(128 + sig, platform::ending_reason(sig));
        }
      };
      problem = calls.open_import(look);
      // A signal caught after the reading's last look (a small file has none) ends the run
      // as well: the run's own watch starts with none caught.
      look();
      return services::exit_status::normal_end;
    });
    if (opened.status != services::exit_status::normal_end) return reported(opened);
    if (!problem.empty()) {
      complain(problem);
      return services::exit_status::run_time_error;
    }
  }
  if (const std::string problem = app::check_output_paths(o); !problem.empty()) {
    complain(problem);
    return services::exit_status::usage;
  }
  if (const std::string problem = output_onto_input(line); !problem.empty()) {
    complain(problem);
    return services::exit_status::usage;
  }
  // A signal before the first call or after the last, or a set-up that failed: by now the
  // sound is stopped and the line is clear (the player and the status line are gone).
  return reported(services::end_of_run([&] {
    return o.host == app::Options::HostKind::headless ? run_headless(o, calls, line.has_import, variables)
                                                      : run_real(o, line.quiet, calls, line.has_import, variables);
  }));
}

}  // namespace speaker
