#include "platform/audio/band_limited_step.h"

#include <array>
#include <algorithm>
#include <cassert>
#include <utility>
#include <cmath>

namespace platform::audio {

namespace {

constexpr double pi = 3.14159265358979323846;

// The modified Bessel function I0 by its power series, sum of ((x/2)^k / k!)^2; with the
// window's beta the terms fade below double precision well within 64.
double bessel_i0(double x) {
  static const auto inverse_squares = [] {
    std::array<double, 64> table{};
    for (std::size_t k = 1; k < table.size(); ++k) table[k] = 1.0 / (static_cast<double>(k) * static_cast<double>(k));
    return table;
  }();
  double sum = 1.0;
  double term = 1.0;
  const double quarter_x2 = x * x / 4.0;
  for (std::size_t k = 1; k < inverse_squares.size(); ++k) {
    term *= quarter_x2 * inverse_squares[k];
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// The step's derivative: a Kaiser-windowed sinc with its cutoff a fraction of the rate,
// zero outside +-half; `sin_pi_x` is sin(pi * x) for x = 2 * cutoff * t, passed in because
// with the cutoff at half the rate the table needs only a few thousand distinct values.
double kernel(double t, double sin_pi_x, double half, double cutoff) {
  if (t <= -half || t >= half) return 0.0;
  const double x = 2.0 * cutoff * t;
  const double sinc = x == 0.0 ? 1.0 : sin_pi_x / (pi * x);
  const double r = t / half;
  static const double window_norm = 1.0 / bessel_i0(step_kaiser_beta);
  const double window = bessel_i0(step_kaiser_beta * std::sqrt(1.0 - r * r)) * window_norm;
  return 2.0 * cutoff * sinc * window;
}

// Kaiser's estimate of the taps for 110 dB over a transition band `width` (a fraction of
// the rate) wide, rounded up to a multiple of 8 (the loop's vectors).
int taps_for_width(double width) {
  const double length = (110.0 - 8.0) / (2.285 * 2.0 * pi * width);
  return std::clamp((static_cast<int>(std::ceil(length)) + 7) / 8 * 8, 48, max_step_taps);
}

struct Design {
  int taps;
  double cutoff;  // fraction of the rate
};

// From 40 kHz up the pass band reaches 20 kHz and the stop band starts at rate - 20 kHz:
// what folds back at Nyquist lands above 20 kHz. Lower rates cannot keep 20 kHz; there the
// step passes 5/12 of the rate and stops at Nyquist, so nothing folds back at all.
Design design_for(std::uint32_t rate_hz) {
  if (rate_hz >= 48'000) return {48, 0.5};
  if (rate_hz >= 40'000) return {taps_for_width((rate_hz - 40'000.0) / rate_hz), 0.5};
  constexpr double pass = 5.0 / 12.0;
  return {taps_for_width(0.5 - pass), (pass + 0.5) / 2.0};
}

}  // namespace

#ifdef MUSIC_BUILT_STEP
// The rows for 48 kHz and up, made at build time by compute_rows (baked_step.cpp): working
// them out takes a few milliseconds, longer than a short export takes in all.
extern "C" [[gnu::visibility("hidden")]] const float music_built_step_rows[];
extern "C" [[gnu::visibility("hidden")]] const float music_built_step_end[];
#endif

const BandLimitedStep& BandLimitedStep::for_rate(std::uint32_t rate_hz) {
  static_assert(max_step_taps == 96);
  const Design d = design_for(rate_hz);
#ifdef MUSIC_BUILT_STEP
  if (d.cutoff == 0.5 && d.taps == common_step_taps) {
    assert(music_built_step_end - music_built_step_rows == step_phases * 2 * common_step_taps &&
           "the built step table is not the size of the rows");
    static const BandLimitedStep built(common_step_taps, music_built_step_rows);
    return built;
  }
#endif
  if (d.cutoff != 0.5) {
    static const BandLimitedStep low(design_for(8'000).taps, design_for(8'000).cutoff);
    return low;
  }
  switch (d.taps) {
    case 56: { static const BandLimitedStep t(56, 0.5); return t; }
    case 64: { static const BandLimitedStep t(64, 0.5); return t; }
    case 72: { static const BandLimitedStep t(72, 0.5); return t; }
    case 80: { static const BandLimitedStep t(80, 0.5); return t; }
    case 88: { static const BandLimitedStep t(88, 0.5); return t; }
    case 96: { static const BandLimitedStep t(96, 0.5); return t; }
    default: { static const BandLimitedStep t(48, 0.5); return t; }
  }
}

std::vector<float> BandLimitedStep::compute_rows(std::uint32_t rate_hz) {
  const Design d = design_for(rate_hz);
  BandLimitedStep step(d.taps, d.cutoff);
  return std::move(step.computed_);
}

BandLimitedStep::BandLimitedStep(int taps, double cutoff) : taps_(taps) {
  const int half_width = taps / 2;
  // The step at every 1/step_phases of a sample from -half to +half: running sums of the
  // kernel's area by Simpson's rule on a grid twice as fine (error near 1e-14), the kernel
  // evaluated once per grid point and mirrored, since it is even.
  const int points = taps * step_phases;
  const int fine = 2 * points;
  std::vector<double> h(static_cast<std::size_t>(fine) + 1);
  // With the cutoff at half the rate, x = t, and sin(pi x) repeats every 4 * step_phases
  // grid points (half widths are even).
  const int period = 4 * step_phases;
  std::vector<double> sine;
  if (cutoff == 0.5) {
    sine.resize(static_cast<std::size_t>(period));
    for (int k = 0; k < period; ++k) sine[static_cast<std::size_t>(k)] = std::sin(pi * k / (2.0 * step_phases));
  }
  for (int i = 0; i <= fine / 2; ++i) {
    const double t = -half_width + static_cast<double>(i) / (2 * step_phases);
    const double sin_pi_x = cutoff == 0.5 ? sine[static_cast<std::size_t>(i % period)] : std::sin(pi * 2.0 * cutoff * t);
    const double value = kernel(t, sin_pi_x, half_width, cutoff);
    h[static_cast<std::size_t>(i)] = value;
    h[static_cast<std::size_t>(fine - i)] = value;
  }
  std::vector<double> step(static_cast<std::size_t>(points) + 1);
  const double third = 1.0 / (6.0 * step_phases);
  double sum = 0.0;
  for (int m = 0; m < points; ++m) {
    const auto i = static_cast<std::size_t>(2 * m);
    sum += third * (h[i] + 4.0 * h[i + 1] + h[i + 2]);
    step[static_cast<std::size_t>(m) + 1] = sum;
  }
  // Scaled to climb from exactly 0 to exactly 1.
  for (double& v : step) v /= sum;
  step[static_cast<std::size_t>(points)] = 1.0;
  // Odd symmetry about the edge (step(-t) = 1 - step(t)) keeps the edge time exact.
  for (int i = 0; i <= points / 2; ++i) {
    const double a = step[static_cast<std::size_t>(i)];
    const double b = step[static_cast<std::size_t>(points - i)];
    const double centred = 0.5 * (a + 1.0 - b);
    step[static_cast<std::size_t>(i)] = centred;
    step[static_cast<std::size_t>(points - i)] = 1.0 - centred;
  }

  // Row p: the edge lies p/step_phases of a sample after a sample time; tap j is the
  // sample j + 1 after that one, on the stream delayed by half_width samples, where
  // the step has reached (j + 1 - p/step_phases) - half_width samples past its edge.
  auto value = [&](int phase, int tap) {
    return step[static_cast<std::size_t>((tap + 1) * step_phases - phase)];
  };
  computed_.resize(static_cast<std::size_t>(step_phases) * 2 * taps);
  rows_ = computed_.data();
  for (int p = 0; p < step_phases; ++p) {
    float* row = &computed_[static_cast<std::size_t>(p) * 2 * taps];
    for (int j = 0; j < taps; ++j) {
      row[j] = static_cast<float>(value(p, j));
      row[taps + j] = static_cast<float>(value(p + 1, j) - value(p, j));
    }
  }
}

}  // namespace platform::audio
