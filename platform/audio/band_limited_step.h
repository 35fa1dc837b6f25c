// The band-limited step: the integral of a Kaiser-windowed sinc, tabulated at many
// fractional phases so that a square-wave edge can be placed at its exact time between
// two samples. One edge costs one table lookup and `step_taps` additions; nothing is
// computed per sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::audio {

/// Samples a step reaches on either side of its edge; the stream runs this many late.
inline constexpr int step_half_width = 24;
/// Samples one step touches (from the sample after its edge's sample, on the delayed stream).
inline constexpr int step_taps = 2 * step_half_width;
/// Fractional phases tabulated per sample; values between them are interpolated linearly.
inline constexpr int step_phases = 1024;

/// Cutoff of the step's low-pass as a fraction of the sample rate: the middle of a
/// transition band from 20 to 28 kHz at 48 kHz, so that what folds back at Nyquist lands
/// above 20 kHz.
inline constexpr double step_cutoff = 0.5;
/// Kaiser window shape: about 110 dB of stop band.
inline constexpr double step_kaiser_beta = 11.2;

/// The step table: for phase p (0..step_phases), row p holds the step's value at the
/// `step_taps` samples that follow an edge lying p/step_phases of a sample after a sample
/// time, followed by the row's difference to row p+1 (for interpolation).
class BandLimitedStep {
 public:
  /// The one shared, immutable table (built on first use).
  static const BandLimitedStep& table();

  /// Row `phase`: step_taps values, then step_taps differences to the next row.
  const float* row(int phase) const { return &rows_[static_cast<std::size_t>(phase) * 2 * step_taps]; }

 private:
  BandLimitedStep();
  std::vector<float> rows_;
};

}  // namespace platform::audio
