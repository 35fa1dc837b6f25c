// The terminal's crash guard: a crash cannot unwind to the program frame, so while it is
// armed the signals of a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS)
// put the terminal back, from the modes and the reset sequence prepared in advance, before
// the process dies by the signal as it would have. A signal handler can reach nothing but
// static storage, so the guard keeps them there: one terminal host is armed at a time.
#pragma once

#include <termios.h>

#include <string>

namespace platform::terminal::crash_guard {

/// From now on a fault writes `reset` (up to 256 bytes) to `fd` and sets its modes back to
/// `modes`. The handlers run on a stack of their own, so a stack overflow is covered too.
void arm(int fd, const struct termios& modes, const std::string& reset);
/// Puts back the handlers and the signal stack found when armed.
void disarm();

}  // namespace platform::terminal::crash_guard
