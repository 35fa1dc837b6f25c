#include "app/launcher.h"

#include <memory>
#include <string>
#include <vector>

#include "app/front_end.h"
#include "app/options.h"
#include "app/version.h"
#include "common/path_name.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/sound_file.h"
#include "platform/headless/headless_host.h"
#include "platform/host.h"
#include "platform/signals.h"
#include "platform/terminal/terminal_host.h"
#include "platform/terminal/terminfo.h"
#include "platform/window/window_host.h"
#include "services/program_end.h"

namespace app {

namespace {

// Runs the program; how it ended leaves here as a status and a reason, so that the reason
// is printed only after the host has given the screen back.
services::RunEnd run_guarded(platform::Host& host, const services::Program& program) {
  return services::end_of_run([&] { return services::run_program(host, program); });
}

// Console output that could not be written is said on stderr, and a run that would have
// ended well ends as an output that could not be written (the status of a failed output);
// any other status already says that something went wrong.
int with_console_failure(const std::string& name, int status, const std::string& failure) {
  if (failure.empty()) return status;
  complain(name, failure);
  return status == services::exit_status::normal_end ? services::exit_status::setup : status;
}

int run_headless(const std::string& name, const Options& o, const services::Program& program) {
  platform::headless::HeadlessConfig config = headless_config(o);
  config.recording_title = std::string(program.module_name);
  // An ending signal ends the run in order: the staged files go unnamed and nothing is
  // written, so an export is whole or absent, never cut short.
  platform::SignalWatch signals(false);
  watch_signals(config, signals);
  services::RunEnd end;
  {
    platform::headless::HeadlessHost host(std::move(config));
    end = run_guarded(host, program);
    const std::string console_failure = host.console_failure();
    if (end.how == services::RunEnd::How::failed || end.status > 128) {
      complain(name, end.reason);
      return with_console_failure(name, end.status, console_failure);
    }
    if (!console_failure.empty()) {
      // Said now: the outputs below are written all the same.
      end.status = with_console_failure(name, end.status, console_failure);
    }
    // A signal while the end writes the outputs puts none in place, and is all it says.
    const services::RunEnd written = services::end_of_outputs([&] { host.finish(); });
    if (written.status != services::exit_status::normal_end) {
      if (written.how == services::RunEnd::How::failed && !end.reason.empty()) complain(name, end.reason);
      complain(name, written.reason);
      return written.status;
    }
  }
  if (!end.reason.empty()) complain(name, end.reason);
  return end.status;
}

int run_real(const std::string& name, const Options& o, const services::Program& program) {
  std::string notice;
  std::string console_failure;
  services::RunEnd end;
  {
    std::unique_ptr<platform::Host> host;
    {
      auto audio = open_audio(o, notice);
      host = o.host == Options::HostKind::window
                 ? platform::window::open_window_host(std::move(audio))
                 : platform::terminal::open_terminal_host(std::move(audio));
    }
    end = run_guarded(*host, program);
    console_failure = host->console_failure();
  }  // the host gives back the screen, the keyboard and the sound device here
  if (!notice.empty()) complain(name, notice);
  if (!end.reason.empty()) complain(name, end.reason);
  return with_console_failure(name, end.status, console_failure);
}

}  // namespace

int launch(int argc, char** argv, const services::Program& program) {
  const std::string name(common::base_name(argc > 0 && argv[0] != nullptr ? argv[0] : "program"));
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  const ParsedOptions parsed = parse_options(args);
  if (!parsed.error.empty()) {
    complain(name, parsed.error);
    return services::exit_status::usage;
  }
  const Options& o = parsed.options;
  if (o.help) return print(name, usage_text(name));
  if (o.version) return print(name, version_text(name, {{"ncurses", platform::terminal::terminfo::library_version()},
                                                   {"SDL", platform::audio::sdl_library_version()},
                                                   {"libsndfile", platform::audio::sound_file_library_version()}}));
  if (const std::string problem = check_output_paths(o); !problem.empty()) {
    complain(name, problem);
    return services::exit_status::usage;
  }

  return report_failures(name, [&] {
    return o.host == Options::HostKind::headless ? run_headless(name, o, program)
                                                 : run_real(name, o, program);
  });
}

}  // namespace app
