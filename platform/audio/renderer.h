// Turns the playback clock into sound: runs the tone queue's playback ticks at their exact
// boundaries and renders the speaker as a band-limited square wave, one step per edge.
// Time is exact: sample n at rate r falls at period n * 1193180 / r, so the output does not
// depend on how a caller splits its buffers.
#pragma once

#include <cstddef>
#include <cstdint>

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

class Renderer {
 public:
  /// `rate_hz` 0 renders no samples: ticks only (headless runs without an export).
  /// `volume` is the square wave's peak level, 0..1.
  Renderer(std::uint32_t rate_hz, float volume);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  /// Renders the next `frames` mono samples into `out`, running every tick boundary that
  /// falls among them on `clock` (nullptr: the speaker stays as it is) and reporting each
  /// to `observer` (may be null). Real-time safe: no locks, allocation or system calls.
  void render(float* out, std::size_t frames, PlaybackClock* clock,
              TickObserver* observer) noexcept;

  /// Number of samples whose time lies before period `until`, counted from the start.
  std::uint64_t samples_before(std::uint64_t until) const;

  std::uint32_t rate_hz() const;
  /// Samples rendered so far.
  std::uint64_t position() const;

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace platform::audio
