// Signals for the real hosts: while a SignalWatch lives, SIGTERM, SIGHUP, SIGINT and SIGQUIT
// (and, when asked, SIGTSTP, SIGCONT and SIGWINCH) are caught by handlers that only record
// the signal and write one byte to a pipe. The main flow reads the record and ends, stops or
// redraws in order; the destructor puts the previous dispositions back. A signal inherited
// as ignored (nohup, a background job) stays ignored.
#pragma once

namespace platform {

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
  /// The first ending signal caught (SIGTERM, SIGHUP, SIGINT, SIGQUIT), or 0.
  int ending_signal() const;
  /// Each answers whether that signal arrived since the last call, and clears it.
  bool take_stop();
  bool take_continue();
  bool take_resize();
};

}  // namespace platform
