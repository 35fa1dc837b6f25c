#include "platform/audio/audio_output.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/audio/output_timing.h"
#include "platform/audio/sound_device.h"
#include "platform/module.h"

namespace platform::audio {

namespace {

using Clock = std::chrono::steady_clock;

// ---- the silent real-time sink ---------------------------------------------------------

class SilentSink final : public AudioOutput {
 public:
  SilentSink() : origin_ns_(Clock::now().time_since_epoch().count()), thread_([this] { run(); }) {}

  ~SilentSink() override {
    stopping_.store(true, std::memory_order_release);
    thread_.join();  // within one wake, at most 8 ticks
  }

  void attach(PlaybackClock* clock) override {
    // The sink calls the clock only while holding this lock.
    std::lock_guard lock(mutex_);
    clock_ = clock;
  }

  std::uint64_t now() const override { return now_.load(std::memory_order_acquire); }

  std::chrono::nanoseconds time_until(std::uint64_t period) const override {
    if (now() >= period) return std::chrono::nanoseconds(0);
    // now() moves at tick boundaries: the deadline is met at the first one at or after it.
    const std::uint64_t boundary =
        (period + playback_tick_periods - 1) / playback_tick_periods * playback_tick_periods;
    return std::max<std::chrono::nanoseconds>(due(boundary) - Clock::now(), late_poll);
  }

  bool silent() const override { return true; }

 private:
  // A tick found this late means the process was stopped (Ctrl+Z, SIGSTOP) or the machine
  // held it for a while: the clock goes on from where it stood, as a device's does, instead
  // of running every tick it missed at once, which would skip the music due meanwhile.
  // Any smaller lateness is made up, so that nothing drifts.
  static constexpr std::chrono::milliseconds longest_lateness{100};

  // When the boundary at `period` is due: on time from the origin, so lateness never adds up.
  Clock::time_point due(std::uint64_t period) const {
    return Clock::time_point(Clock::duration(origin_ns_.load(std::memory_order_acquire))) +
           periods_to_ns(period);
  }

  // Not an audio callback: it sleeps, and locks (uncontended but for attach) around the
  // clock. While the speaker is off nothing can be heard late, and the sink wakes only
  // every few ticks, running all that are due.
  void run() {
    constexpr std::uint64_t idle_batch = 8;  // about 14 ms
    TickOutput output;
    std::uint64_t tick = 1;
    while (!stopping_.load(std::memory_order_acquire)) {
      const bool idle = !output.speaker_on;
      const std::uint64_t wake_tick = idle ? (tick + idle_batch - 1) / idle_batch * idle_batch : tick;
      const auto wake = due(std::max(wake_tick, tick) * playback_tick_periods);
      if (Clock::now() < wake) {
        std::this_thread::sleep_until(wake);
        continue;
      }
      const auto now = Clock::now();
      const auto late = now - due(tick * playback_tick_periods);
      if (late > longest_lateness) {
        origin_ns_.fetch_add(std::chrono::duration_cast<Clock::duration>(late).count(),
                             std::memory_order_acq_rel);
      }
      std::lock_guard lock(mutex_);
      while (due(tick * playback_tick_periods) <= now) {
        output.entry_started = false;
        output.entry_is_note = false;
        output.entry_length = 0;
        output.switched_off = false;
        if (clock_ != nullptr) clock_->playback_tick(tick, output);
        now_.store(tick * playback_tick_periods, std::memory_order_release);
        ++tick;
        if (output.speaker_on) break;  // playing: one tick per wake, each on time
      }
    }
  }

  // The wall time of period 0, moved on by each stretch the sink was held up.
  std::atomic<Clock::rep> origin_ns_;
  std::mutex mutex_;
  std::atomic<bool> stopping_{false};
  PlaybackClock* clock_ = nullptr;
  std::atomic<std::uint64_t> now_{0};
  std::thread thread_;
};

// A library's reason, made fit for a one-line message.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  if (text.empty()) text = "no reason given";
  return text;
}

}  // namespace

std::unique_ptr<AudioOutput> open_audio(const AudioOptions& options, std::string& notice) {
  notice.clear();
  if (options.mode == AudioOptions::Mode::none) return std::make_unique<SilentSink>();
  std::string why;
  try {
    // The device's libraries are loaded here, by the first run that asks for a device.
    const SoundDeviceModule& module = load_module<SoundDeviceModule>(sound_device_module);
    if (auto device = module.open(options, why)) return device;
  } catch (const SetupFailed& failed) {
    why = failed.what();
  }
  why = one_line(why);
  if (options.mode == AudioOptions::Mode::device) {
    throw AudioUnavailable("no sound device could be opened (" + why + ")");
  }
  notice = "no sound device could be opened (" + why + "); playing silently";
  return std::make_unique<SilentSink>();
}

// Not asked of SDL itself: that would load it and every library it needs (sound servers,
// X11, Wayland) into a run that only prints its version. The release the device module was
// built with is the one its package depends on.
std::string sdl_library_version() { return MUSIC_SDL_VERSION; }

}  // namespace platform::audio
