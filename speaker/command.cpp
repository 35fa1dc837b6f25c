#include "speaker/command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "app/key_script.h"
#include "app/option_table.h"
#include "app/options.h"
#include "app/version.h"
#include "platform/standard_output.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/sound_file.h"
#include "platform/headless/headless_host.h"
#include "platform/line/line_host.h"
#include "platform/signals.h"
#include "services/program_end.h"
#include "speaker/player.h"

namespace speaker {
namespace {

constexpr const char* program_name = "speaker";
constexpr const char* usage_line =
    "usage: speaker [host options] [--let NAME=VALUE]... [--file=FILE] [--] [MUSICSTRING]...";

// The status line is redrawn at least this often while the music plays (a tenth of a second).
constexpr std::uint64_t redraw_periods = platform::timer_hz / 10;

void complain(const std::string& line) { std::fprintf(stderr, "%s: %s\n", program_name, line.c_str()); }

// ---- the calls ----------------------------------------------------------------------------

// Lines of a file descriptor as they come. It never blocks for long: a pipe or a terminal
// that has nothing yet is watched a tenth of a second at a time, so that a signal (whose
// handler restarts reads) or a status line is seen to meanwhile.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  /// The next line, without its "\n"; false at the end of the input (or on an error).
  bool next(std::string& line, const std::function<void()>& idle) {
    for (;;) {
      const std::size_t newline = buffer_.find('\n', start_);
      if (newline != std::string::npos) {
        line.assign(buffer_, start_, newline - start_);
        start_ = newline + 1;
        return true;
      }
      if (ended_) {
        if (start_ >= buffer_.size()) return false;
        line.assign(buffer_, start_);
        start_ = buffer_.size();
        return true;
      }
      buffer_.erase(0, start_);
      start_ = 0;
      pollfd ready{fd_, POLLIN, 0};
      const int polled = ::poll(&ready, 1, 100);
      if (polled <= 0) {
        if (polled < 0 && errno != EINTR) return fail(errno);
        idle();
        continue;
      }
      char chunk[1 << 16];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0) {
        ended_ = true;
      } else if (errno != EINTR && errno != EAGAIN) {
        return fail(errno);
      }
    }
  }

  /// The errno of a read that failed, or 0.
  int error() const { return error_; }

 private:
  bool fail(int error) {
    error_ = error;
    ended_ = true;
    return false;
  }

  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool ended_ = false;
  int error_ = 0;
};

// The calls in order: the arguments, then one per line of the file. A file is read a line
// at a time as it is played, so its length never matters.
class Calls {
 public:
  explicit Calls(const CommandLine& line) : line_(line) {}

  /// Checks that the file can be read; an empty string or one line.
  std::string check() const {
    if (!line_.has_file || line_.file == "-") return {};
    struct stat info {};
    if (::stat(line_.file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      return "--file: " + app::quote_for_message(line_.file) + " is a folder";
    }
    const int fd = ::open(line_.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "--file: cannot read " + app::quote_for_message(line_.file) + ": " + std::strerror(errno);
    ::close(fd);
    return {};
  }

  /// Whether the calls are typed as they play: standard input from a terminal.
  bool typed() const { return line_.has_file && line_.file == "-" && ::isatty(STDIN_FILENO) == 1; }

  /// Whether the calls can be gone through twice: no file, or a regular file.
  bool rereadable() const {
    if (!line_.has_file) return true;
    if (line_.file == "-") return false;
    struct stat info {};
    return ::stat(line_.file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }

  /// Hands each call to `play` in order. While a file (a pipe, a terminal) has no line
  /// ready, calls `idle` every tenth of a second; it may throw to end the run. Returns an
  /// empty string, or one line when the file could not be read to its end.
  std::string each(const std::function<void(std::string_view, const Origin&)>& play,
                   const std::function<void()>& idle) const {
    for (std::size_t i = 0; i < line_.strings.size(); ++i) {
      play(line_.strings[i], Origin{Origin::Kind::argument, i + 1});
    }
    if (!line_.has_file) return {};
    const bool standard_input = line_.file == "-";
    const int fd = standard_input ? STDIN_FILENO : ::open(line_.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "--file: cannot read " + app::quote_for_message(line_.file) + ": " + std::strerror(errno);
    LineReader reader(fd);
    std::string text;
    std::size_t number = 1;
    try {
      for (; reader.next(text, idle); ++number) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (is_call_line(text)) play(text, Origin{Origin::Kind::line, number});
      }
    } catch (...) {
      if (!standard_input) ::close(fd);
      throw;
    }
    if (!standard_input) ::close(fd);
    if (reader.error() != 0) {
      return "--file: reading " + app::quote_for_message(line_.file) + " failed at line " +
             std::to_string(number) + ": " + std::strerror(reader.error());
    }
    return {};
  }

 private:
  const CommandLine& line_;
};

// ---- the status line ----------------------------------------------------------------------

std::string time_text(std::uint64_t periods) {
  const std::uint64_t tenths = periods * 10 / platform::timer_hz;
  const std::uint64_t seconds = tenths / 10;
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60),
                  static_cast<unsigned long long>(tenths % 10));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu.%llu",
                  static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60),
                  static_cast<unsigned long long>(tenths % 10));
  }
  return text;
}

std::size_t terminal_width() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `count` characters of `text` (whole UTF-8 sequences).
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if (!is_continuation(text[i]) && seen++ == count) break;
  }
  return text.substr(0, i);
}
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += !is_continuation(c);
  return n;
}

// One line on standard error, redrawn in place: a carriage return, the text, and the rest of
// the line erased. It never reaches the terminal's last column, so it never wraps.
class StatusLine {
 public:
  explicit StatusLine(bool enabled) : enabled_(enabled) {}
  ~StatusLine() { clear(); }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  void show(const Sounding& now, std::uint64_t played, std::optional<std::uint64_t> total) {
    if (!enabled_) return;
    const std::size_t width = terminal_width();
    const std::size_t room = width > 1 ? width - 1 : 0;
    std::string tail = "  " + time_text(played);
    if (total) tail += " / " + time_text(*total);
    std::string head;
    std::string line;
    if (now.playing) {
      head = origin_text(now.origin) + "  ";
      tail = "  " + now.note + tail;
    }
    std::size_t used = characters(head) + characters(tail);
    line = head;
    if (now.playing && used < room) {
      // The command stands out in reverse video; its surroundings are cut to what fits.
      const std::string_view context = now.context;
      const std::string_view before = context.substr(0, now.mark_start);
      const std::string_view mark = context.substr(now.mark_start, now.mark_end - now.mark_start);
      const std::string_view after = context.substr(now.mark_end);
      std::size_t left = room - used;
      const std::string_view shown_mark = first_characters(mark, left);
      left -= characters(shown_mark);
      const std::size_t keep_before = std::min(characters(before), left / 2);
      std::string_view shown_before = before;
      while (characters(shown_before) > keep_before) {
        shown_before.remove_prefix(1);
        while (!shown_before.empty() && is_continuation(shown_before.front())) shown_before.remove_prefix(1);
      }
      left -= characters(shown_before);
      const std::string_view shown_after = first_characters(after, left);
      line += std::string(shown_before) + "\x1b[7m" + std::string(shown_mark) + "\x1b[27m" +
              std::string(shown_after);
      used += characters(shown_before) + characters(shown_mark) + characters(shown_after);
    }
    if (used <= room) {
      line += tail;
    } else {
      line = std::string(first_characters(line + tail, room));
    }
    if (line == drawn_) return;
    drawn_ = line;
    write("\r" + line + "\x1b[K");
  }

  /// Erases the line, leaving the cursor at its start, as it was found.
  void clear() {
    if (!enabled_ || drawn_.empty()) return;
    drawn_.clear();
    write("\r\x1b[K");
  }

 private:
  static void write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  bool enabled_;
  std::string drawn_;
};

// A host that passes everything on and, around each wait, keeps the status line current:
// no wait lasts past the next redraw (a host may always end a wait early).
class StatusHost final : public platform::ForwardingHost {
 public:
  StatusHost(platform::Host& inner, std::function<void()> redraw)
      : ForwardingHost(inner), redraw_(std::move(redraw)) {}

  void wait(const platform::WaitFor& what) override {
    platform::WaitFor capped = what;
    const std::uint64_t due = next_redraw_;
    capped.deadline = what.deadline ? std::min(*what.deadline, due) : due;
    inner().wait(capped);
    const std::uint64_t at = inner().now();
    if (at >= next_redraw_) next_redraw_ = at + redraw_periods;
    redraw_();
  }

 private:
  std::function<void()> redraw_;
  std::uint64_t next_redraw_ = 0;
};

// ---- the runs -----------------------------------------------------------------------------

platform::audio::AudioOptions audio_options(const app::Options& o) {
  platform::audio::AudioOptions a;
  a.mode = o.audio == app::Options::Audio::device ? platform::audio::AudioOptions::Mode::device
           : o.audio == app::Options::Audio::none ? platform::audio::AudioOptions::Mode::none
                                                  : platform::audio::AudioOptions::Mode::automatic;
  a.buffer_frames = o.audio_buffer_frames;
  a.volume = app::volume_level(o.volume_percent);
  return a;
}

void report_stop(const platform::RunStopped& stop) {
  // Ctrl+C is the user's own doing: the shell's prompt on a clean line says enough.
  if (stop.exit_status() != 128 + SIGINT) complain(stop.what());
}

// Ends the run in order if an ending signal has come, on a headless host: a wait that is
// over before it starts looks at the signals and returns.
void check_signals(platform::Host& host) {
  platform::WaitFor now;
  now.deadline = host.now();
  host.wait(now);
}

// How long the calls last in all, played on a virtual clock before they are heard.
std::uint64_t length_of(const Calls& calls, const services::MusicVariables& variables) {
  platform::SignalWatch signals(false);
  platform::headless::HeadlessConfig config;
  config.ending_signal = [&signals] { return signals.ending_signal(); };
  platform::headless::HeadlessHost host(std::move(config));
  Player player(host, variables);
  try {
    calls.each([&player](std::string_view text, const Origin& origin) { player.play(text, origin); },
               [&host] { check_signals(host); });
    player.finish();
  } catch (const Failed&) {
    // Heard up to the failure; the real run reports it.
  }
  return host.now();
}

int run_headless(const app::Options& o, const Calls& calls,
                 const services::MusicVariables& variables) {
  platform::SignalWatch signals(false);
  platform::headless::HeadlessConfig config;
  config.export_path = o.export_path;
  config.rate_hz = o.rate_hz;
  config.volume = app::volume_level(o.volume_percent);
  config.trace_path = o.trace_path;
  config.console_redirected = true;
  // An ending signal ends the run with nothing written: an export is whole or absent.
  config.ending_signal = [&signals] { return signals.ending_signal(); };
  platform::headless::HeadlessHost host(std::move(config));
  int status = services::exit_status::normal_end;
  {
    Player player(host, variables);
    try {
      const std::string problem = calls.each(
          [&player](std::string_view text, const Origin& origin) { player.play(text, origin); },
          [&host] { check_signals(host); });
      player.finish();
      if (!problem.empty()) {
        complain(problem);
        status = services::exit_status::usage;
      }
    } catch (const Failed& failed) {
      std::fputs(failure_report(program_name, failed.failure()).c_str(), stderr);
      status = services::exit_status::run_time_error;
    } catch (const platform::RunStopped& stop) {
      report_stop(stop);
      return stop.exit_status();
    }
  }
  try {
    host.finish();
  } catch (const std::exception& e) {
    complain(e.what());
    return services::exit_status::setup;
  }
  return status;
}

int run_real(const app::Options& o, const Calls& calls, const services::MusicVariables& variables) {
  // Typed lines would be echoed into the status line: it is left out for them.
  const bool status_wanted = ::isatty(STDERR_FILENO) == 1 && !calls.typed();
  std::optional<std::uint64_t> total;
  if (status_wanted && calls.rereadable()) total = length_of(calls, variables);
  std::string notice;
  auto audio = platform::audio::open_audio(audio_options(o), notice);
  if (!notice.empty()) complain(notice);
  const auto line = platform::line::open_line_host(std::move(audio));
  StatusLine status(status_wanted);
  Player* playing = nullptr;
  const auto redraw = [&] {
    if (playing != nullptr) status.show(playing->sounding(), playing->elapsed(), total);
  };
  StatusHost host(*line, redraw);
  Player player(host, variables);
  playing = &player;
  try {
    const std::string problem = calls.each(
        [&player](std::string_view text, const Origin& origin) { player.play(text, origin); },
        [&] {
          host.now();  // the line host looks at the signals here
          redraw();
        });
    player.finish();
    status.clear();
    if (!problem.empty()) {
      complain(problem);
      return services::exit_status::usage;
    }
  } catch (const Failed& failed) {
    status.clear();
    std::fputs(failure_report(program_name, failed.failure()).c_str(), stderr);
    return services::exit_status::run_time_error;
  } catch (const platform::RunStopped& stop) {
    player.stop();
    status.clear();
    report_stop(stop);
    return stop.exit_status();
  }
  return services::exit_status::normal_end;
}

// The full-screen programs' options that mean nothing here.
constexpr std::string_view refused_rows[] = {"--window", "--keys", "--screen-dump"};

// speaker's own rows and the host rows it takes, in the order --help lists them.
app::OptionTable speaker_table(CommandLine& line) {
  using Value = app::OptionRule::Value;
  app::OptionTable table = {
      {"--let", Value::required, true,
       [&line](std::string_view value) {
         line.definitions.emplace_back(value);
         return std::string();
       },
       "  --let NAME=VALUE         a variable for \"XNAME;\" (a text) or \"=NAME;\" (a number):\n"
       "                           a VALUE that reads as a number is one; repeatable\n"},
      {"--file", Value::required, false,
       [&line](std::string_view value) {
         line.file = std::string(value);
         line.has_file = true;
         return std::string();
       },
       "  --file=FILE              one call per line of FILE (- for standard input), after\n"
       "                           the arguments\n"},
  };
  // The host options that make sense without a screen, as the launcher defines them.
  const app::OptionTable host =
      app::select_options(app::host_option_table(line.options),
                          {"--audio", "--audio-buffer", "--volume", "--headless", "--export",
                           "--rate", "--trace"});
  table.insert(table.end(), host.begin(), host.end());
  return table;
}

}  // namespace

CommandLine read_command_line(std::span<const std::string_view> args) {
  CommandLine line;
  auto fail = [&line](std::string message) {
    line = CommandLine{};
    line.error = std::move(message);
    return line;
  };
  // --help and --version win over anything else, so a user can always ask for them.
  for (const std::string_view arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") line.help = true;
    if (arg == "--version") line.version = true;
  }
  if (line.help || line.version) return line;

  std::vector<std::string> options;
  bool only_strings = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (only_strings || arg.substr(0, 1) != "-" || arg == "-") {
      line.strings.push_back(arg);
    } else if (arg == "--") {
      only_strings = true;
    } else if (arg.substr(0, 2) != "--") {
      return fail("unknown option " + app::quote_for_message(arg) + " (see --help)");
    } else if (arg == "--let" && i + 1 < args.size()) {
      // The one option whose value may also be the next argument: --let NAME=VALUE.
      options.push_back("--let=" + std::string(args[++i]));
    } else {
      const std::string_view name = arg.substr(0, arg.find('='));
      for (const std::string_view refused : refused_rows) {
        if (name == refused) {
          return fail(std::string(name) +
                      " is for the full-screen programs; speaker plays on the sound device, or "
                      "--headless with --export and --trace");
        }
      }
      options.emplace_back(arg);
    }
  }
  const std::vector<std::string_view> views(options.begin(), options.end());
  const app::OptionTable table = speaker_table(line);
  const app::AppliedOptions applied = app::apply_options(views, table);
  if (!applied.error.empty()) return fail(applied.error);
  if (std::string problem = app::check_host_options(line.options, applied.given); !problem.empty()) {
    return fail(std::move(problem));
  }
  return line;
}

std::string speaker_usage() {
  CommandLine unused;
  return std::string(usage_line) + "\n"
         "Plays MusicStrings on the sound device: each MUSICSTRING argument is one play_music\n"
         "call, then one call per line of FILE (blank lines and lines starting with # are\n"
         "skipped). Tempo, length, octave, articulation and mode carry from one call to the\n"
         "next. It ends when everything has sounded. With --headless and no output it only\n"
         "checks the strings.\n"
         "\n" +
         app::options_help(speaker_table(unused)) +
         "  --help, --version\n"
         "\n"
         "On a terminal, one status line on standard error shows what is heard; Ctrl+C stops.\n"
         "\n"
         "Exit status: 0 all played, 1 a MusicString failed (the message, where and why),\n"
         "2 bad option, --let or file, or nothing to play, 3 cannot start (no sound device\n"
         "with --audio=device, output not writable), 128+N ended by signal N.\n";
}

int run_speaker(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const CommandLine line = read_command_line(args);
  if (!line.error.empty()) {
    complain(line.error);
    return services::exit_status::usage;
  }
  // Help and version that cannot reach standard output are an error, as in any GNU program.
  auto print = [](const std::string& text) {
    if (const std::string problem = platform::write_standard_output(text); !problem.empty()) {
      complain(problem);
      return services::exit_status::setup;
    }
    return services::exit_status::normal_end;
  };
  if (line.help) return print(speaker_usage());
  if (line.version) {
    // The status line is plain escape codes, not terminfo: of the libraries, only these are used.
    return print(app::version_text(program_name, {{"SDL", platform::audio::sdl_library_version()},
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
  if (line.strings.empty() && !line.has_file) {
    std::fprintf(stderr, "%s\n", usage_line);
    return services::exit_status::usage;
  }
  if (const std::string problem = app::check_output_paths(o); !problem.empty()) {
    complain(problem);
    return services::exit_status::usage;
  }
  const Calls calls(line);
  if (const std::string problem = calls.check(); !problem.empty()) {
    complain(problem);
    return services::exit_status::usage;
  }
  try {
    if (o.host == app::Options::HostKind::headless) return run_headless(o, calls, variables);
    return run_real(o, calls, variables);
  } catch (const platform::RunStopped& stop) {
    // A signal before the first call or after the last: by now the sound is stopped and
    // the line is clear (the player and the status line are gone).
    report_stop(stop);
    return stop.exit_status();
  } catch (const platform::SetupFailed& e) {
    complain(e.what());
    return services::exit_status::setup;
  } catch (const platform::audio::AudioUnavailable& e) {
    complain(e.what());
    return services::exit_status::setup;
  } catch (const std::exception& e) {
    complain(std::string("internal error: ") + e.what());
    return services::exit_status::run_time_error;
  }
}

}  // namespace speaker
