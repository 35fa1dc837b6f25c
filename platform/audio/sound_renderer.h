// Turns the playback clock into sound: runs the tone queue's playback ticks at their exact
// boundaries and renders the speaker as a band-limited square wave, one step per edge.
// Time is exact: sample n at rate r falls at period n * 1193180 / r, so the output does not
// depend on how a caller splits its buffers.
//
// Tick k (boundary k * 2048) is run during the call that renders sample
// samples_before(k * 2048), the first sample at or after its boundary, before that sample
// is computed; so the clock runs exactly in step with the samples, never ahead of them.
// A band-limited step reaches latency() samples before its edge, so the sound leaves a
// fixed latency() samples late: the speaker's state at period p is heard at sample
// samples_before(p) + latency(). An export that wants the file to start at period 0 drops
// the first latency() samples and renders latency() more at the end (clock and observer nullptr).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/audio/transducer.h"
#include "platform/host.h"

namespace platform::audio {

/// Sees every playback tick as it is run (the tone trace listens here).
class TickObserver {
 public:
  virtual void on_tick(std::uint64_t tick, const TickOutput& out) = 0;

 protected:
  ~TickObserver() = default;
};

/// Default output level: well below full scale, band-limiting overshoot included.
inline constexpr float default_volume = 0.25f;

/// The export's rate when none is asked for.
inline constexpr std::uint32_t default_rate_hz = 48'000;

/// Corner of the output's DC blocker, the one-pole high-pass
/// y[n] = x[n] - x[n-1] + a * y[n-1] with a = exp(-2 pi corner / rate).
// Low enough to leave even the lowest tone (37 Hz) nearly square, high enough to settle
// in a fraction of a second.
inline constexpr double dc_blocker_corner_hz = 2.0;

/// Asks for a renderer that runs the clock's ticks and renders no samples.
struct TicksOnly {};

/// Renders the PC speaker, as the playback clock drives it, into samples.
class SoundRenderer {
 public:
  /// `rate_hz` is lowest_rate_hz to highest_rate_hz. `volume` is the square wave's peak
  /// level, 0..1. `model` shapes the samples after the synthesis; with the ideal one they
  /// are exactly as without a model.
  /// Throws std::invalid_argument for a rate or volume outside those ranges.
  SoundRenderer(std::uint32_t rate_hz, float volume, Transducer model = Transducer::ideal);
  /// Ticks only: each frame of render() is one tick (frame n is tick n + 1), `out` is not
  /// touched, and rate_hz() is 0.
  explicit SoundRenderer(TicksOnly);
  ~SoundRenderer();
  SoundRenderer(const SoundRenderer&) = delete;
  SoundRenderer& operator=(const SoundRenderer&) = delete;

  /// Renders the next `frames` mono samples into `out`, running every tick boundary that
  /// falls among them on `clock` (nullptr: the speaker stays as it is) and reporting each
  /// to `observer` (may be null). Real-time safe: no locks, allocation or system calls.
  void render(float* out, std::size_t frames, PlaybackClock* clock,
              TickObserver* observer) noexcept;

  /// Number of samples whose time lies before period `until`, counted from the start
  /// (ticks only: the number of ticks whose boundary lies before `until`).
  std::uint64_t samples_before(std::uint64_t until) const;

  /// Samples by which the sound trails the clock (0 for ticks only).
  std::uint32_t latency() const;

  std::uint32_t rate_hz() const;
  /// Samples rendered so far.
  std::uint64_t position() const;

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace platform::audio
