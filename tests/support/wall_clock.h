// A silent audio output that keeps the playback clock in wall time, for the fixture programs
// that play nothing: the tests that drive them need no sound device. Header only; used by
// tests, never by a program.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/audio/audio_output.h"
#include "platform/host.h"

namespace test_support {

class WallClock final : public platform::audio::AudioOutput {
 public:
  void attach(platform::PlaybackClock*) override {}
  std::uint64_t now() const override {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start_).count();
    // Whole seconds apart, so that a long run cannot overflow the product.
    return static_cast<std::uint64_t>(ns) / 1'000'000'000u * platform::timer_hz +
           static_cast<std::uint64_t>(ns) % 1'000'000'000u * platform::timer_hz / 1'000'000'000u;
  }
  std::chrono::nanoseconds time_until(std::uint64_t period) const override {
    const std::uint64_t t = now();
    if (period <= t) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds((period - t) * 1'000'000'000u / platform::timer_hz + 1);
  }
  bool silent() const override { return true; }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace test_support
