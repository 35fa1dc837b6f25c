#include "platform/line/line_host.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include "common/write_all.h"
#include "platform/error_text.h"
#include "platform/signals.h"

namespace platform::line {
namespace {

// How long after the sound output's own estimate a clock wait wakes: just after the clock
// has moved rather than just before, which would cost a second wake-up.
constexpr std::chrono::microseconds clock_margin{150};

class LineHost final : public Host {
 public:
  LineHost(std::unique_ptr<audio::AudioOutput> audio, std::function<void()> before_stop)
      : audio_(std::move(audio)), before_stop_(std::move(before_stop)), signals_(true) {}

  std::uint64_t now() override {
    check_signals();
    return audio_->now();
  }

  void wait(const WaitFor& what) override {
    check_signals();
    const std::optional<std::uint64_t> target = wait_end(what, audio_->now());
    // No key ever comes: a wait for one alone lasts until a signal ends the run.
    for (;;) {
      if (target && audio_->now() >= *target) return;
      int timeout_ms = -1;
      if (target) {
        auto left = audio_->time_until(*target) + clock_margin;
        timeout_ms = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(left).count());
        if (timeout_ms < 1) timeout_ms = 1;
      }
      pollfd fd{signals_.fd(), POLLIN, 0};
      const int ready = ::poll(&fd, 1, timeout_ms);
      if (ready < 0 && errno != EINTR) {
        throw RunStopped(128 + SIGHUP,
                         "cannot wait for the sound: " + error_text(errno));
      }
      if (ready > 0) signals_.drain();
      check_signals();
    }
  }

  ScreenImage initial_screen() override { return ScreenImage{}; }
  void present(const ScreenImage&) override {}
  std::optional<KeyEvent> next_key_event() override {
    check_signals();
    return std::nullopt;
  }

  void write_console(std::string_view bytes) override {
    // What cannot be written has nowhere left to be said.
    common::write_all(STDERR_FILENO, bytes);
  }

  // Nobody can answer a prompt: there is no keyboard.
  bool console_redirected() override { return true; }

  void attach_playback(PlaybackClock* clock) override { audio_->attach(clock); }
  std::uint32_t playback_lead_ticks() const override { return audio_->lead_ticks(); }

  void check_ending() override {
    signals_.drain();
    check_signals();
  }
  int ending_fd() const override { return signals_.fd(); }

 private:
  void check_signals() {
    if (const int sig = signals_.ending_signal(); sig != 0 && !stop_reported_) {
      stop_reported_ = true;
      const char* name = ::sigabbrev_np(sig);
      throw RunStopped(128 + sig, std::string("ended by SIG") + (name ? name : "?"));
    }
    if (signals_.take_stop()) {
      // Whatever the command drew goes before the shell's "Stopped" line; its next redraw
      // after the continue puts it back.
      if (before_stop_) before_stop_();
      stop_process();
    }
    // The command redraws at its own pace: a continue or a new width needs nothing here.
    signals_.take_continue();
    signals_.take_resize();
  }

  std::unique_ptr<audio::AudioOutput> audio_;
  std::function<void()> before_stop_;
  SignalWatch signals_;
  bool stop_reported_ = false;
};

}  // namespace

std::unique_ptr<Host> open_line_host(std::unique_ptr<audio::AudioOutput> audio,
                                     std::function<void()> before_stop) {
  if (!audio) throw SetupFailed("no sound output was given");
  return std::make_unique<LineHost>(std::move(audio), std::move(before_stop));
}

}  // namespace platform::line
