#include "platform/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/error_text.h"

namespace platform {
namespace {

// A signal handler can reach nothing but static storage, so the watch keeps its flags here.
// Only one watch lives at a time (asserted), and only the handlers and that watch touch them.
volatile std::sig_atomic_t caught_ending = 0;
volatile std::sig_atomic_t caught_stop = 0;
volatile std::sig_atomic_t caught_continue = 0;
volatile std::sig_atomic_t caught_resize = 0;
volatile std::sig_atomic_t wake_fd = -1;
std::atomic<bool> watch_alive{false};

// Every signal whose default action is to end the process, but for the faults of the
// program itself, which the crash guards handle, and SIGKILL, which cannot be caught. The
// real-time signals (SIGRTMIN to SIGRTMAX, which glibc numbers past its own two) are added
// at run time.
constexpr int fixed_ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGUSR1, SIGUSR2,
                                        SIGPIPE, SIGALRM, SIGTERM,   SIGSTKFLT, SIGXCPU,
                                        SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR};
constexpr int job_signals[] = {SIGTSTP, SIGCONT, SIGWINCH};

void wake() {
  const int saved = errno;
  const int fd = wake_fd;
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already wakes the reader; losing this byte loses nothing.
    [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved;
}

extern "C" void on_signal(int sig, siginfo_t* info, void*) {
  // A write to a closed pipe raises SIGPIPE in the writer itself; the write also fails with
  // EPIPE, and that is where it is dealt with. Only a SIGPIPE from elsewhere ends the run.
  if (sig == SIGPIPE && info != nullptr && info->si_code == SI_USER && info->si_pid == ::getpid()) {
    return;
  }
  switch (sig) {
    case SIGTSTP: caught_stop = 1; break;
    case SIGCONT: caught_continue = 1; break;
    case SIGWINCH: caught_resize = 1; break;
    default:
      if (caught_ending == 0) caught_ending = sig;
      break;
  }
  wake();
}

bool take(volatile std::sig_atomic_t& flag) {
  if (flag == 0) return false;
  flag = 0;
  return true;
}

}  // namespace

std::vector<int> ending_signals() {
  std::vector<int> list(std::begin(fixed_ending_signals), std::end(fixed_ending_signals));
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) list.push_back(s);
  std::sort(list.begin(), list.end());
  return list;
}

std::string signal_name(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) {
    // kill(1)'s own names: counted from the nearer end of the range.
    const int from_min = sig - SIGRTMIN, from_max = SIGRTMAX - sig;
    if (from_min == 0) return "SIGRTMIN";
    if (from_max == 0) return "SIGRTMAX";
    return from_min <= from_max ? "SIGRTMIN+" + std::to_string(from_min)
                                : "SIGRTMAX-" + std::to_string(from_max);
  }
  const char* abbreviation = ::sigabbrev_np(sig);
  if (abbreviation != nullptr) return std::string("SIG") + abbreviation;
  return "signal " + std::to_string(sig);
}

std::string ending_reason(int sig) { return "ended by " + signal_name(sig); }

void stop_process() {
  struct sigaction stop_default {}, ours {};
  stop_default.sa_handler = SIG_DFL;
  sigemptyset(&stop_default.sa_mask);
  ::sigaction(SIGTSTP, &stop_default, &ours);
  sigset_t just_stop, before;
  sigemptyset(&just_stop);
  sigaddset(&just_stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &just_stop, &before);
  ::raise(SIGTSTP);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  ::sigaction(SIGTSTP, &ours, nullptr);
}

namespace {
// Previous dispositions, only touched by the main flow (constructor and destructor).
struct sigaction previous_actions[NSIG];
bool replaced_actions[NSIG];
int pipe_fds[2] = {-1, -1};

void catch_signal(int sig) {
  struct sigaction current {};
  // A signal the parent chose to ignore (nohup, a shell's background job) stays ignored.
  if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN &&
      (current.sa_flags & SA_SIGINFO) == 0) {
    return;
  }
  struct sigaction action {};
  action.sa_sigaction = on_signal;
  sigemptyset(&action.sa_mask);
  // Block the other watched signals while a handler runs so flags and the pipe stay simple.
  for (int s : ending_signals()) sigaddset(&action.sa_mask, s);
  for (int s : job_signals) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  if (::sigaction(sig, &action, &previous_actions[sig]) == 0) replaced_actions[sig] = true;
}
}  // namespace

SignalWatch::SignalWatch(bool job_control_and_resize) {
  [[maybe_unused]] const bool was_alive = watch_alive.exchange(true);
  assert(!was_alive && "only one SignalWatch may live at a time");
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    watch_alive = false;
    throw std::runtime_error("cannot create the signal pipe: " + error_text(errno));
  }
  caught_ending = 0;
  caught_stop = 0;
  caught_continue = 0;
  caught_resize = 0;
  wake_fd = pipe_fds[1];
  for (bool& r : replaced_actions) r = false;
  for (int s : ending_signals()) catch_signal(s);
  if (job_control_and_resize) {
    for (int s : job_signals) catch_signal(s);
  }
}

SignalWatch::~SignalWatch() {
  for (int s = 1; s < NSIG; ++s) {
    if (replaced_actions[s]) ::sigaction(s, &previous_actions[s], nullptr);
    replaced_actions[s] = false;
  }
  wake_fd = -1;
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  pipe_fds[0] = pipe_fds[1] = -1;
  watch_alive = false;
}

int SignalWatch::fd() const { return pipe_fds[0]; }

void SignalWatch::drain() {
  char buffer[64];
  while (::read(pipe_fds[0], buffer, sizeof buffer) > 0) {
  }
}

int SignalWatch::ending_signal() const { return caught_ending; }
bool SignalWatch::take_stop() { return take(caught_stop); }
bool SignalWatch::take_continue() { return take(caught_continue); }
bool SignalWatch::take_resize() { return take(caught_resize); }

}  // namespace platform
