// How a program ends: normally through end_program, or through raise_error when a service
// is misused. Both unwind to the program frame (run_program), which runs the end actions on
// every way out; nothing of the program runs after either.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace services {

/// Where in a program a service was called from. Every public service operation takes one
/// as its last, defaulted argument, so a run-time error names the program's own call site.
/// (std::source_location would do for GCC and for the fuzzers' clang 16 with libstdc++ 12,
/// but the web build's emscripten 3.1.6 has no <source_location>; the builtins behind this
/// one work in every compiler we build with.)
class CallSite {
 public:
  static constexpr CallSite current(const char* file = __builtin_FILE(),
                                    unsigned line = __builtin_LINE()) {
    return CallSite(file, line);
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }

 private:
  constexpr CallSite(const char* file, unsigned line) : file_(file), line_(line) {}
  const char* file_;
  unsigned line_;
};

/// The message of a run-time error number; "Unprintable error" for numbers without one.
std::string_view error_message(int number);

/// The report's location for a call site: two 16-bit numbers that stay the same from run to
/// run and build to build for the same place in the source.
struct ReportLocation {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};
ReportLocation report_location(const CallSite& site);

/// The two lines of the error report, exactly as written to the console:
/// "\r\n" MESSAGE " in module " MODULE " at address " SSSS ":" OOOO "\r\n".
std::string error_report(int number, std::string_view module_name, const CallSite& site);

/// Thrown by raise_error; caught only by the program frame.
class RunTimeError : public std::exception {
 public:
  RunTimeError(int number, const CallSite& site) : number_(number), site_(site) {}
  int number() const { return number_; }
  const CallSite& site() const { return site_; }
  const char* what() const noexcept override { return "run-time error"; }

 private:
  int number_;
  CallSite site_;
};

/// Thrown by end_program; caught only by the program frame.
class ProgramEnded : public std::exception {
 public:
  const char* what() const noexcept override { return "program ended"; }
};

/// Reports run-time error `number` and ends the program. Never returns.
[[noreturn]] void raise_error(int number, const CallSite& site = CallSite::current());

/// Ends the program normally. Never returns.
[[noreturn]] void end_program();

/// Exit statuses of a program binary.
namespace exit_status {
inline constexpr int normal_end = 0;
inline constexpr int run_time_error = 1;  // the report was shown (the old system said 0)
inline constexpr int usage = 2;           // a bad host option
inline constexpr int setup = 3;           // no terminal, display or sound device; cannot write
inline constexpr int script_ended = 4;    // headless: no scripted key left while a key is awaited
inline constexpr int display_lost = 5;    // the window's display went away or refused a request
// 128 + N: ended in order by signal N.
}  // namespace exit_status

/// How a run ended, as every front end reports it: its exit status and, for any end but a
/// normal one, the one line that says why ("ended by SIGTERM", "cannot write ...").
struct RunEnd {
  enum class How {
    returned,  // the run came to its end (a run-time error report included)
    stopped,   // the host ended it in order (RunStopped)
    failed,    // it could not go on: its outputs are not to be written
  };
  int status = exit_status::normal_end;
  std::string reason;
  How how = How::returned;
};

/// The one ladder from what a run throws to how it ended, for the program binaries, the
/// speaker command and both web entries: `run`'s own status when it returns; a
/// RunStopped's status and reason (a signal's 128 + N, a key script spent, a display
/// lost); a SetupFailed's line as a set-up failure; any other exception as an internal
/// error, with the status of a run-time error (the run went wrong, not its set-up).
RunEnd end_of_run(const std::function<int()>& run);

/// The same ladder for the writing of a run's outputs at its end, where any other
/// exception is an output that could not be written: a set-up failure, its line the reason.
RunEnd end_of_outputs(const std::function<void()>& write);

}  // namespace services
