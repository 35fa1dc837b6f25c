// The band-limited step: the integral of a Kaiser-windowed sinc, tabulated at many
// fractional phases so that a square-wave edge can be placed at its exact time between
// two samples. One edge costs one table lookup and taps() additions; nothing is computed
// per sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::audio {

/// Fractional phases tabulated per sample; values between them are interpolated linearly.
inline constexpr int step_phases = 1024;
/// The widest step, in samples (the narrowest is 48).
inline constexpr int max_step_taps = 96;
/// Kaiser window shape: about 110 dB of stop band.
inline constexpr double step_kaiser_beta = 11.2;

/// The step table: for phase p (0..step_phases-1), row p holds the step's value at the
/// taps() samples that follow an edge lying p/step_phases of a sample after a sample time
/// (on the stream delayed by taps()/2 samples), then the row's differences to row p+1.
class BandLimitedStep {
 public:
  /// The shared, immutable table for `rate_hz` (each built on first use). From 40 kHz up
  /// its low-pass passes up to 20 kHz and stops from rate - 20 kHz on, so that nothing
  /// folds back below 20 kHz: 48 taps at 48 kHz and above, more just below (80 at
  /// 44.1 kHz). Below 40 kHz it passes 5/12 of the rate and stops at Nyquist (88 taps).
  static const BandLimitedStep& for_rate(std::uint32_t rate_hz);

  BandLimitedStep(const BandLimitedStep&) = delete;
  BandLimitedStep& operator=(const BandLimitedStep&) = delete;

  /// Samples one step touches; the stream runs half as many late.
  int taps() const { return taps_; }

  /// Row `phase`: taps() values, then taps() differences to the next row.
  const float* row(int phase) const { return &rows_[static_cast<std::size_t>(phase) * 2 * static_cast<std::size_t>(taps_)]; }

  /// The rows of the step for `rate_hz`, worked out now (for_rate's tables are made this
  /// way, or at build time by this same code): step_phases rows of 2 * taps values.
  static std::vector<float> compute_rows(std::uint32_t rate_hz);

 private:
  BandLimitedStep(int taps, double cutoff);
  // Over rows made at build time, which it does not copy.
  BandLimitedStep(int taps, const float* rows) : taps_(taps), rows_(rows) {}
  int taps_;
  std::vector<float> computed_;
  const float* rows_;  // computed_'s, or the build's
};

/// The taps of the step for rates of 48 kHz and up, the one most runs use.
inline constexpr int common_step_taps = 48;

}  // namespace platform::audio
