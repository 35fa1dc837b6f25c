// A headless host that watches what the tone queue sounds and how far virtual time runs,
// for the fuzz targets: every entry the playback clock starts must be one the speaker can
// sound, and a run that goes on too long in virtual time is cut short in order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/headless/headless_host.h"
#include "platform/host.h"
#include "services/keyboard.h"
#include "services/music.h"
#include "services/tone_queue.h"
#include "tests/support/forwarding_headless.h"

namespace fuzz {

/// The exit status of the RunStopped that ends a run at its virtual-time budget.
inline constexpr int budget_spent = 99;

[[noreturn]] inline void finding(const char* what, long long a = 0, long long b = 0) {
  std::fprintf(stderr, "FINDING: %s (%lld, %lld)\n", what, a, b);
  std::fflush(stderr);
  std::abort();
}

/// Whether a speaker divisor can come out of the tone queue: 18 for silence, otherwise
/// floor(1193180 / f) for f from 37 to 32767, i.e. 36 to 32248.
inline bool divisor_in_range(std::uint16_t divisor) {
  return divisor == 18 || (divisor >= 36 && divisor <= 32248);
}

class CheckingHost final : private test_support::HeadlessBase, public platform::ForwardingHost {
 public:
  CheckingHost(std::uint64_t budget_periods, platform::headless::HeadlessConfig config)
      : HeadlessBase(std::move(config)), ForwardingHost(headless_), budget_(budget_periods),
        tap_(*this) {}

  void wait(const platform::WaitFor& what) override {
    if (headless_.now() >= budget_) throw platform::RunStopped(budget_spent, "budget spent");
    headless_.wait(what);
  }
  void attach_playback(platform::PlaybackClock* clock) override {
    clock_ = clock;
    headless_.attach_playback(clock != nullptr ? &tap_ : nullptr);
  }

  std::uint64_t entries_started() const { return entries_started_; }

 private:
  struct Tap final : platform::PlaybackClock {
    explicit Tap(CheckingHost& h) : host(h) {}
    void playback_tick(std::uint64_t tick, platform::TickOutput& out) noexcept override {
      host.clock_->playback_tick(tick, out);
      host.check(tick, out);
    }
    CheckingHost& host;
  };

  void check(std::uint64_t tick, const platform::TickOutput& out) {
    if (tick <= last_tick_) finding("playback ticks out of order", tick, last_tick_);
    last_tick_ = tick;
    if (out.entry_started) {
      ++entries_started_;
      if (out.entry_length == 0) finding("entry of length 0");
      if (!divisor_in_range(out.divisor)) finding("entry divisor out of range", out.divisor);
      if (!out.speaker_on) finding("entry started with the speaker off");
      if (!out.entry_is_note && out.divisor != 18) finding("gap that is not silent", out.divisor);
    }
    if (out.speaker_on && !divisor_in_range(out.divisor)) {
      finding("speaker sounding an impossible divisor", out.divisor);
    }
    if (out.switched_off && out.speaker_on) finding("switched off but still on");
  }

  std::uint64_t budget_;
  Tap tap_;
  platform::PlaybackClock* clock_ = nullptr;
  std::uint64_t last_tick_ = 0;
  std::uint64_t entries_started_ = 0;
};

/// What the music fuzzers play on: a tone queue and a music player on a checking host that
/// ends the run once `budget_periods` have passed, or after 10 s of virtual time waiting on
/// nothing.
struct MusicRig {
  explicit MusicRig(std::uint64_t budget_periods)
      : host(budget_periods, idle_after_ten_seconds()), keyboard(host, false), queue(host, keyboard),
        player(queue, keyboard) {}

  CheckingHost host;
  services::Keyboard keyboard;
  services::ToneQueue queue;
  services::MusicPlayer player;

 private:
  static platform::headless::HeadlessConfig idle_after_ten_seconds() {
    platform::headless::HeadlessConfig config;
    config.idle_limit = 10 * platform::timer_hz;
    return config;
  }
};

}  // namespace fuzz
