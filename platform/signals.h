// Signals for the real hosts: while a SignalWatch lives, every signal whose default action
// ends the process (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, the
// real-time signals, ...; see ending_signals) and, when asked, SIGTSTP, SIGCONT and
// SIGWINCH are caught by handlers that only record the signal and write one byte to a pipe.
// The main flow reads the record and ends, stops or redraws in order; the destructor puts
// the previous dispositions back. A signal inherited as ignored (nohup, a background job)
// stays ignored. The signals of a fault in the program itself (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT, SIGTRAP, SIGSYS) are left to the crash guards: nothing can be run in
// order after them.
#pragma once

#include <string>
#include <vector>

namespace platform {

/// The signals a SignalWatch ends the run on, in number order.
std::vector<int> ending_signals();

/// The signal's name as kill(1) takes it with SIG in front: "SIGTERM", "SIGRTMIN+2".
std::string signal_name(int sig);

/// How every host words a run ended by signal `sig`: "ended by SIGTERM". The launcher
/// prints it after the program's name, at the start of a line.
std::string ending_reason(int sig);

/// Stops the process as SIGTSTP's default action does (the shell's Ctrl+Z), whatever handler
/// is set for it meanwhile; returns once the process is continued.
void stop_process();

class SignalWatch {
 public:
  explicit SignalWatch(bool job_control_and_resize);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  /// Readable whenever a signal has arrived since the last drain(); for poll(2).
  int fd() const;
  /// Empties the pipe.
  void drain();
  /// The first ending signal caught, or 0. A SIGPIPE the process brought on itself by
  /// writing to a closed pipe does not count: that write fails with EPIPE and is handled
  /// where it is written (the rest of an output whose reader has gone is dropped); one
  /// sent by another process ends the run.
  int ending_signal() const;
  /// Each answers whether that signal arrived since the last call, and clears it.
  bool take_stop();
  bool take_continue();
  bool take_resize();
};

}  // namespace platform
