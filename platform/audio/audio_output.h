// The real-time sound outputs: the SDL2 audio device, whose callback is the playback clock,
// and a silent sink that keeps the same clock in real time when there is no device.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/audio/sound_renderer.h"
#include "platform/host.h"

namespace platform::audio {

/// The device buffer asked for when none is given, in frames: about 11 ms at 48 kHz.
inline constexpr int default_buffer_frames = 512;

struct AudioOptions {
  enum class Mode { automatic, device, none };
  Mode mode = Mode::automatic;
  int buffer_frames = default_buffer_frames;  // requested device buffer
  float volume = default_volume;              // peak level of the square wave, 0..1
  Transducer model = Transducer::ideal;   // what the speaker sounds like
};

/// No sound device could be opened with --audio=device.
class AudioUnavailable : public SetupFailed {
 public:
  using SetupFailed::SetupFailed;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  /// Installs the playback clock (nullptr removes it; on return it is no longer called).
  virtual void attach(PlaybackClock* clock) = 0;
  /// The playback clock's position in timer periods since the output started.
  virtual std::uint64_t now() const = 0;
  /// Wall time until now() reaches `period` (zero when it has); for sleeping, not timing.
  virtual std::chrono::nanoseconds time_until(std::uint64_t period) const = 0;
  /// True when this output makes no sound (the silent sink).
  virtual bool silent() const = 0;
  /// Playback ticks beyond the next that one step of the output may run at once (see
  /// Host::playback_lead_ticks); 0 for an output that ticks one tick at a time.
  virtual std::uint32_t lead_ticks() const { return 0; }
};

/// Opens the output `options` ask for. Mode::automatic falls back on the silent sink and
/// then sets `notice` to a one-line explanation for stderr; Mode::device throws
/// AudioUnavailable. No library messages reach the terminal.
std::unique_ptr<AudioOutput> open_audio(const AudioOptions& options, std::string& notice);

/// The release of SDL this binary runs with (as loaded), e.g. "2.26.5".
std::string sdl_library_version();

}  // namespace platform::audio
