/*
 * Raises real signals in the test process and checks what a SignalWatch makes of them: the
 * recorded flags, the pipe's readiness and the dispositions before, during and after its life. A
 * raise() returns only once the handler has run in the calling thread, so the record can be
 * checked on the next line without waiting. Each watch sits in its own scope because a second one
 * alive at the same time trips the constructor's assert.
 */
#include "platform/signals.h"

#include <poll.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <vector>

#include <gtest/gtest.h>

namespace platform {
namespace {

// The zero timeout makes poll() answer at once, so an empty pipe gives false instead of hanging
// the test.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// A null new action makes sigaction() only report. On Linux sa_handler shares its storage with
// sa_sigaction, so this also sees a handler set with SA_SIGINFO.
void* handler_of(int sig) {
  struct sigaction now {};
  ::sigaction(sig, nullptr, &now);
  return reinterpret_cast<void*>(now.sa_handler);
}

// Every signal whose default action ends the process, but the faults, SIGKILL and the two
// real-time signals glibc keeps for itself.
std::vector<int> expected_ending_signals() {
  std::vector<int> list = {SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE,   SIGALRM, SIGTERM,
                           SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR};
  // Literal numbers check the SIGRTMIN to SIGRTMAX loop independently; the sort matters because
  // vector equality compares order too.
  for (int s = 34; s <= 64; ++s) list.push_back(s);
  std::sort(list.begin(), list.end());
  return list;
}

TEST(SignalWatch, EndsOnEverySignalThatWouldEndTheProcess) {
  EXPECT_EQ(ending_signals(), expected_ending_signals());
}

TEST(SignalWatch, EndingSignalIsRecordedAndWakesThePipe) {
  for (int sig : expected_ending_signals()) {
    // A new watch for each signal, since the first ending signal stays recorded until a
    // constructor clears it.
    SignalWatch watch(false);
    EXPECT_FALSE(readable(watch.fd()));
    EXPECT_EQ(watch.ending_signal(), 0);
    // SIGPIPE counts here although the process sends it to itself: raise() marks it SI_TKILL, and
    // on_signal passes over only SI_USER from its own pid.
    ASSERT_EQ(::raise(sig), 0);
    EXPECT_EQ(watch.ending_signal(), sig) << "signal " << sig;
    EXPECT_TRUE(readable(watch.fd()));
    watch.drain();
    EXPECT_FALSE(readable(watch.fd()));
    // The record stays: the frame may ask again while it ends.
    EXPECT_EQ(watch.ending_signal(), sig);
  }
}

TEST(SignalWatch, APipeClosedUnderOurOwnWriteIsAFailedWriteNotAnEnding) {
  SignalWatch watch(false);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  // The handler runs before write() returns; under the default action SIGPIPE would end the test
  // process here.
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
  EXPECT_EQ(watch.ending_signal(), 0);
  // As the kernel sends it to a writer: from the process itself.
  ASSERT_EQ(::kill(::getpid(), SIGPIPE), 0);
  EXPECT_EQ(watch.ending_signal(), 0);
}

TEST(SignalWatch, SignalNamesAndTheEndingsWording) {
  EXPECT_EQ(signal_name(SIGTERM), "SIGTERM");
  EXPECT_EQ(signal_name(SIGUSR1), "SIGUSR1");
  // SIGIO and SIGPOLL are one number on Linux, so only one name can come back.
  EXPECT_EQ(signal_name(SIGIO), "SIGPOLL");
  EXPECT_EQ(signal_name(34), "SIGRTMIN");
  EXPECT_EQ(signal_name(36), "SIGRTMIN+2");
  // In 34 to 64, signal 49 is 15 from both ends and the tie goes to SIGRTMIN; 50 is 16 from the
  // start but 14 from the end.
  EXPECT_EQ(signal_name(49), "SIGRTMIN+15");
  EXPECT_EQ(signal_name(50), "SIGRTMAX-14");
  EXPECT_EQ(signal_name(64), "SIGRTMAX");
  EXPECT_EQ(ending_reason(SIGXFSZ), "ended by SIGXFSZ");
}

TEST(SignalWatch, FirstEndingSignalWins) {
  SignalWatch watch(false);
  ::raise(SIGHUP);
  ::raise(SIGTERM);
  EXPECT_EQ(watch.ending_signal(), SIGHUP);
}

TEST(SignalWatch, NewWatchStartsClean) {
  {
    // Leaves both flags set and the pipe undrained, so the next watch must clear the flags and
    // open a new pipe.
    SignalWatch watch(true);
    ::raise(SIGTERM);
    ::raise(SIGWINCH);
  }
  SignalWatch watch(true);
  EXPECT_EQ(watch.ending_signal(), 0);
  EXPECT_FALSE(watch.take_resize());
  EXPECT_FALSE(readable(watch.fd()));
}

// Does nothing when called; its address is what the test compares.
extern "C" void marker_handler(int) {}

TEST(SignalWatch, DestructorPutsPreviousDispositionsBack) {
  struct sigaction mine {};
  mine.sa_handler = marker_handler;
  sigemptyset(&mine.sa_mask);
  struct sigaction saved_term {}, saved_winch {};
  ::sigaction(SIGTERM, &mine, &saved_term);
  ::sigaction(SIGWINCH, &mine, &saved_winch);
  {
    SignalWatch watch(true);
    EXPECT_NE(handler_of(SIGTERM), reinterpret_cast<void*>(marker_handler));
    EXPECT_NE(handler_of(SIGWINCH), reinterpret_cast<void*>(marker_handler));
  }
  EXPECT_EQ(handler_of(SIGTERM), reinterpret_cast<void*>(marker_handler));
  EXPECT_EQ(handler_of(SIGWINCH), reinterpret_cast<void*>(marker_handler));
  ::sigaction(SIGTERM, &saved_term, nullptr);
  ::sigaction(SIGWINCH, &saved_winch, nullptr);
}

TEST(SignalWatch, IgnoredSignalsStayIgnored) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction saved {};
  ::sigaction(SIGHUP, &ignore, &saved);
  {
    SignalWatch watch(false);
    EXPECT_EQ(handler_of(SIGHUP), reinterpret_cast<void*>(SIG_IGN));
    ::raise(SIGHUP);
    EXPECT_EQ(watch.ending_signal(), 0);
    // Skipping an ignored signal is decided for each signal, so SIGTERM is still caught.
    EXPECT_NE(handler_of(SIGTERM), reinterpret_cast<void*>(SIG_DFL));
  }
  EXPECT_EQ(handler_of(SIGHUP), reinterpret_cast<void*>(SIG_IGN));
  ::sigaction(SIGHUP, &saved, nullptr);
}

TEST(SignalWatch, JobControlSignalsAreLeftAloneUnlessAsked) {
  // Compared with what was found rather than SIG_DFL, so an inherited disposition does not matter.
  void* before = handler_of(SIGWINCH);
  void* before_stop = handler_of(SIGTSTP);
  SignalWatch watch(false);
  EXPECT_EQ(handler_of(SIGWINCH), before);
  EXPECT_EQ(handler_of(SIGTSTP), before_stop);
}

TEST(SignalWatch, JobControlFlagsAreTakenOnce) {
  SignalWatch watch(true);
  // Caught, so the test process does not stop here.
  ::raise(SIGTSTP);
  ::raise(SIGCONT);
  ::raise(SIGWINCH);
  EXPECT_TRUE(readable(watch.fd()));
  EXPECT_EQ(watch.ending_signal(), 0);
  EXPECT_TRUE(watch.take_stop());
  EXPECT_FALSE(watch.take_stop());
  EXPECT_TRUE(watch.take_continue());
  EXPECT_FALSE(watch.take_continue());
  EXPECT_TRUE(watch.take_resize());
  EXPECT_FALSE(watch.take_resize());
}

TEST(SignalWatch, ManySignalsNeverBlockTheHandler) {
  SignalWatch watch(true);
  // More than a pipe holds (64 KiB): a blocking write in the handler would hang here.
  for (int i = 0; i < 70000; ++i) ::raise(SIGWINCH);
  // However many arrive, they leave one flag; bytes that found the pipe full were dropped.
  EXPECT_TRUE(watch.take_resize());
  watch.drain();
  EXPECT_FALSE(readable(watch.fd()));
}

}  // namespace
}  // namespace platform
