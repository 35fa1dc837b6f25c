#include "platform/terminal/crash_guard.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <iterator>

namespace platform::terminal::crash_guard {
namespace {

constexpr int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
char reset_bytes[256];
std::size_t reset_length = 0;
int tty_fd = -1;
struct termios tty_modes;
volatile std::sig_atomic_t armed = 0;
struct sigaction previous[std::size(signals)];
// Its own stack, so a stack overflow still gets the terminal back.
alignas(16) char handler_stack[64 * 1024];
stack_t previous_stack;

extern "C" void on_crash(int sig, siginfo_t* info, void*) {
  if (armed) {
    armed = 0;
    [[maybe_unused]] ssize_t ignored = ::write(tty_fd, reset_bytes, reset_length);
    ::tcsetattr(tty_fd, TCSANOW, &tty_modes);
  }
  // Hand the signal on to whoever had it before (the default action, or a sanitizer's
  // report). A fault raised by the processor happens again on return, with its own details;
  // a signal that was sent is sent again.
  for (std::size_t i = 0; i < std::size(signals); ++i) {
    if (signals[i] == sig) ::sigaction(sig, &previous[i], nullptr);
  }
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

}  // namespace

void arm(int fd, const struct termios& modes, const std::string& reset) {
  tty_fd = fd;
  tty_modes = modes;
  reset_length = std::min(reset.size(), sizeof reset_bytes);
  std::memcpy(reset_bytes, reset.data(), reset_length);
  stack_t stack{};
  stack.ss_sp = handler_stack;
  stack.ss_size = sizeof handler_stack;
  ::sigaltstack(&stack, &previous_stack);
  struct sigaction action {};
  action.sa_sigaction = on_crash;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
  for (std::size_t i = 0; i < std::size(signals); ++i) {
    ::sigaction(signals[i], &action, &previous[i]);
  }
  armed = 1;
}

void disarm() {
  armed = 0;
  for (std::size_t i = 0; i < std::size(signals); ++i) {
    ::sigaction(signals[i], &previous[i], nullptr);
  }
  ::sigaltstack(&previous_stack, nullptr);
  tty_fd = -1;
}

}  // namespace platform::terminal::crash_guard
