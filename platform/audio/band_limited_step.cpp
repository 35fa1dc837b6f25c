#include "platform/audio/band_limited_step.h"

#include <array>
#include <cmath>

namespace platform::audio {

namespace {

constexpr double pi = 3.14159265358979323846;

double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double quarter_x2 = x * x / 4.0;
  for (int k = 1; k < 200; ++k) {
    term *= quarter_x2 / (static_cast<double>(k) * k);
    sum += term;
    if (term < sum * 1e-18) break;
  }
  return sum;
}

// The step's derivative: a Kaiser-windowed sinc, zero outside +-step_half_width.
double kernel(double t) {
  const double half = step_half_width;
  if (t <= -half || t >= half) return 0.0;
  const double x = 2.0 * step_cutoff * t;
  const double sinc = x == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
  const double r = t / half;
  static const double window_norm = 1.0 / bessel_i0(step_kaiser_beta);
  const double window = bessel_i0(step_kaiser_beta * std::sqrt(1.0 - r * r)) * window_norm;
  return 2.0 * step_cutoff * sinc * window;
}

// Eight-point Gauss-Legendre on [a, b]: exact for the smooth kernel at these widths.
double integrate(double a, double b) {
  static constexpr std::array<double, 4> nodes = {0.1834346424956498, 0.5255324099163290,
                                                  0.7966664774136267, 0.9602898564975363};
  static constexpr std::array<double, 4> weights = {0.3626837833783620, 0.3137066458778873,
                                                    0.2223810344533745, 0.1012285362903763};
  const double mid = 0.5 * (a + b);
  const double half = 0.5 * (b - a);
  double sum = 0.0;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    sum += weights[i] * (kernel(mid - half * nodes[i]) + kernel(mid + half * nodes[i]));
  }
  return sum * half;
}

// The kernel's whole area, so that the tabulated step climbs from exactly 0 to exactly 1.
double total_area() {
  static const double area = [] {
    double sum = 0.0;
    for (int i = -step_half_width * 8; i < step_half_width * 8; ++i) {
      sum += integrate(i / 8.0, (i + 1) / 8.0);
    }
    return sum;
  }();
  return area;
}

}  // namespace

double BandLimitedStep::exact(double t) {
  const double half = step_half_width;
  if (t <= -half) return 0.0;
  if (t >= half) return 1.0;
  // Integrate from the nearer end, in pieces of at most 1/8 sample.
  const bool from_left = t < 0.0;
  const double a = from_left ? -half : t;
  const double b = from_left ? t : half;
  const int pieces = static_cast<int>(std::ceil((b - a) * 8.0));
  double sum = 0.0;
  for (int i = 0; i < pieces; ++i) {
    sum += integrate(a + (b - a) * i / pieces, a + (b - a) * (i + 1) / pieces);
  }
  sum /= total_area();
  return from_left ? sum : 1.0 - sum;
}

const BandLimitedStep& BandLimitedStep::table() {
  static const BandLimitedStep instance;
  return instance;
}

BandLimitedStep::BandLimitedStep() {
  // The step at every 1/step_phases of a sample from -half to +half, by running sums of
  // the kernel's area in double precision.
  const int points = step_taps * step_phases;
  std::vector<double> step(static_cast<std::size_t>(points) + 1);
  const double area = total_area();
  double sum = 0.0;
  step[0] = 0.0;
  for (int i = 0; i < points; ++i) {
    const double a = -step_half_width + static_cast<double>(i) / step_phases;
    const double b = -step_half_width + static_cast<double>(i + 1) / step_phases;
    sum += integrate(a, b);
    step[static_cast<std::size_t>(i) + 1] = sum / area;
  }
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
  // sample j + 1 after that one, on the stream delayed by step_half_width samples, where
  // the step has reached (j + 1 - p/step_phases) - step_half_width samples past its edge.
  auto value = [&](int phase, int tap) {
    return step[static_cast<std::size_t>((tap + 1) * step_phases - phase)];
  };
  rows_.resize(static_cast<std::size_t>(step_phases) * 2 * step_taps);
  for (int p = 0; p < step_phases; ++p) {
    float* row = &rows_[static_cast<std::size_t>(p) * 2 * step_taps];
    for (int j = 0; j < step_taps; ++j) {
      row[j] = static_cast<float>(value(p, j));
      row[step_taps + j] = static_cast<float>(value(p + 1, j) - value(p, j));
    }
  }
}

}  // namespace platform::audio
