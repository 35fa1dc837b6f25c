// The SDL2 audio device, built as the sound device module: only a run that opens a device
// loads SDL and the libraries behind it.
#include <SDL.h>
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/audio/output_timing.h"
#include "platform/audio/sound_renderer.h"
#include "platform/audio/sound_device.h"

namespace platform::audio {

namespace {

using Clock = std::chrono::steady_clock;

// ALSA reports missing cards and the like on stderr by default; a terminal UI may be on it.
void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

// Library start-up can still write to stderr (sound servers that are not there); while it
// runs, stderr goes to /dev/null, and it is put back before anything else happens.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
    if (null >= 0) ::close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

// ---- the SDL2 audio device -------------------------------------------------------------

class DeviceOutput final : public AudioOutput {
 public:
  /// Opens the default device; nullptr with `why` set when there is none.
  static std::unique_ptr<DeviceOutput> open(const AudioOptions& options, std::string& why) {
    snd_lib_error_set_handler(ignore_alsa_message);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      why = SDL_GetError();
      return nullptr;
    }
    std::unique_ptr<DeviceOutput> output(new DeviceOutput);
    SDL_AudioSpec want{};
    want.freq = 48'000;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = static_cast<Uint16>(std::clamp(options.buffer_frames, 16, 16384));
    want.callback = &DeviceOutput::callback;
    want.userdata = output.get();
    SDL_AudioSpec have{};
    // Rate, channel count and buffer are the device's own; SDL converts only the sample
    // format. The device opens paused: no callback runs before it is unpaused below.
    output->device_ = SDL_OpenAudioDevice(
        nullptr, 0, &want, &have,
        SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE |
            SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
    if (output->device_ == 0) {
      why = SDL_GetError();
      return nullptr;  // the destructor gives back the subsystem
    }
    try {
      output->renderer_ = std::make_unique<SoundRenderer>(static_cast<std::uint32_t>(have.freq),
                                                     options.volume, options.model);
    } catch (const std::exception& error) {
      why = error.what();
      return nullptr;
    }
    output->channels_ = std::max<int>(have.channels, 1);
    output->mono_.assign(static_cast<std::size_t>(std::max<int>(have.samples, 256)), 0.0f);
    output->buffer_periods_ = std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::max<int>(have.samples, 1)) * timer_hz /
               static_cast<std::uint64_t>(have.freq));
    output->buffer_time_ = periods_to_ns(output->buffer_periods_);
    output->callback_interval_ns_.store(output->buffer_time_.count(), std::memory_order_release);
    output->last_callback_ns_.store(Clock::now().time_since_epoch().count(),
                                    std::memory_order_release);
    SDL_PauseAudioDevice(output->device_, 0);
    return output;
  }

  ~DeviceOutput() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  void attach(PlaybackClock* clock) override {
    if (clock == nullptr) run_through_next_tick();
    // SDL holds this lock around each callback: once we have it, no callback is running,
    // and every later one sees the new clock.
    SDL_LockAudioDevice(device_);
    clock_.store(clock, std::memory_order_release);
    SDL_UnlockAudioDevice(device_);
  }

  std::uint64_t now() const override { return now_.load(std::memory_order_acquire); }

  std::chrono::nanoseconds time_until(std::uint64_t period) const override {
    const std::uint64_t rendered = now();
    if (rendered >= period) return std::chrono::nanoseconds(0);
    // now() moves a buffer at a time: the deadline is met by the callback that renders past it.
    const std::uint64_t callbacks = (period - rendered + buffer_periods_ - 1) / buffer_periods_;
    const Clock::time_point last{Clock::duration(last_callback_ns_.load(std::memory_order_acquire))};
    const std::chrono::nanoseconds pace{callback_interval_ns_.load(std::memory_order_acquire)};
    const auto due = last + static_cast<std::int64_t>(callbacks) * pace;
    return std::max<std::chrono::nanoseconds>(due - Clock::now(), late_poll);
  }

  bool silent() const override { return false; }

  // A callback runs every tick its buffer spans: up to that many past the next one.
  std::uint32_t lead_ticks() const override {
    return static_cast<std::uint32_t>((buffer_periods_ + playback_tick_periods - 1) /
                                      playback_tick_periods);
  }

 private:
  DeviceOutput() = default;

  // A clock being removed has just been told its last word (the end's stop_sound), which
  // it takes at its next tick. Removed before that, the renderer would hold the last note
  // until the device closes and is cut off; so the callbacks run it through one more tick
  // boundary first, and the note ends there with a band-limited step. A stalled device
  // is not waited for beyond a few buffers.
  void run_through_next_tick() {
    if (clock_.load(std::memory_order_acquire) == nullptr) return;
    const std::uint64_t past = (now() / playback_tick_periods + 2) * playback_tick_periods;
    const auto give_up = Clock::now() + 8 * buffer_time_ + std::chrono::milliseconds(200);
    while (now() < past && Clock::now() < give_up) std::this_thread::sleep_for(time_until(past));
  }

  static void callback(void* user, Uint8* stream, int length) {
    static_cast<DeviceOutput*>(user)->fill(reinterpret_cast<float*>(stream),
                                           static_cast<std::size_t>(length) / sizeof(float));
  }

  // The audio thread: renders, copies to every channel, publishes the position. It takes no
  // lock and allocates nothing; its only system call is the monotonic clock.
  void fill(float* out, std::size_t values) {
    PlaybackClock* clock = clock_.load(std::memory_order_acquire);
    const std::size_t channels = static_cast<std::size_t>(channels_);
    std::size_t frames = values / channels;
    while (frames > 0) {
      const std::size_t n = std::min(frames, mono_.size());
      if (channels == 1) {
        renderer_->render(out, n, clock, nullptr);
      } else {
        renderer_->render(mono_.data(), n, clock, nullptr);
        for (std::size_t i = 0; i < n; ++i) {
          for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = mono_[i];
        }
      }
      out += n * channels;
      frames -= n;
    }
    const Clock::rep called = Clock::now().time_since_epoch().count();
    // The device's own pace: a device whose clock runs apart from ours (SDL's disk driver
    // sleeps whole milliseconds, 2 ms for a 2.7 ms buffer) calls back more or less often than
    // the buffer's nominal time, and a wait planned on that time would wake a note late and
    // let the queue run dry. A bursty start or a stall counts only within limits.
    const Clock::rep nominal = buffer_time_.count();
    const Clock::rep interval =
        std::clamp<Clock::rep>(called - last_callback_ns_.load(std::memory_order_relaxed),
                               nominal / 4, nominal * 4);
    const Clock::rep pace = callback_interval_ns_.load(std::memory_order_relaxed);
    callback_interval_ns_.store(pace + (interval - pace) / 16, std::memory_order_release);
    last_callback_ns_.store(called, std::memory_order_release);
    now_.store(sample_period(renderer_->position(), renderer_->rate_hz()),
               std::memory_order_release);
  }

  SDL_AudioDeviceID device_ = 0;
  int channels_ = 1;
  std::unique_ptr<SoundRenderer> renderer_;
  std::vector<float> mono_;
  std::uint64_t buffer_periods_ = 1;
  std::chrono::nanoseconds buffer_time_{0};
  std::atomic<PlaybackClock*> clock_{nullptr};
  std::atomic<std::uint64_t> now_{0};
  std::atomic<Clock::rep> last_callback_ns_{0};
  std::atomic<Clock::rep> callback_interval_ns_{0};  // the callbacks' mean spacing, smoothed
};

std::unique_ptr<AudioOutput> open_device(const AudioOptions& options, std::string& why) {
  return DeviceOutput::open(options, why);
}

constexpr SoundDeviceModule table{module_interface, &open_device};

}  // namespace

}  // namespace platform::audio

extern "C" [[gnu::visibility("default")]] const platform::audio::SoundDeviceModule*
music_sound_device_module() {
  return &platform::audio::table;
}
