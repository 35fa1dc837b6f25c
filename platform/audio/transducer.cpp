#include "platform/audio/transducer.h"

#include <cassert>
#include <cmath>
#include <stdexcept>
#include <string>

namespace platform::audio {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double ln2 = 0.69314718055994530942;
constexpr double ln10 = 2.30258509299404568402;

using Kind = AnalogStage::Kind;

// ---- the models -------------------------------------------------------------------------
//
// None of these parts was measured here: the values are what the physics of each part
// gives with the sizes known of it, each within the range such parts have. The reasons
// are written out with each value, and the same table is printed in the manual.

// The small magnetic speaker of a PC case: a paper cone of about 57 mm (2.25 in), an
// 8-ohm coil, driven from the timer's gate through a resistor of tens of ohms (33 ohm taken
// here), mounted behind holes in the front of the case.
constexpr AnalogStage cone_stages[] = {
    {Kind::high_pass_2, 500.0, 1.7, 0.0,
     "the cone's resonance: a 57 mm cone on its suspension resonates at 400 to 700 Hz, and "
     "the case, large and open, hardly stiffens the air behind it; below it the cone moves "
     "by its stiffness and the sound falls 12 dB an octave. Q: the suspension alone gives "
     "2 to 4; a voltage drive would damp it through the coil's back EMF, but the resistor "
     "in series (33 + 8 ohm instead of 8) leaves a fifth of that damping, so about 1.7 "
     "(a peak of 5 dB)"},
    {Kind::high_pass_1, 280.0, 0.0, 0.0,
     "the case's leaks: the back of the cone opens into the case, whose slots and vents "
     "let the back wave round to the front; where that path (about 0.6 m) is short against "
     "half a wavelength, below c / (2 x 0.6 m), about 280 Hz, the two cancel: 6 dB an "
     "octave more"},
    {Kind::peak, 2200.0, 1.8, 4.0,
     "the case's front: the few cubic centimetres of air between the cone and the holes "
     "in the case's front are a Helmholtz resonator (10 cm3 behind ten 3 mm holes in 2 mm "
     "of metal resonate near 2.2 kHz), lifting the band around it by some dB"},
    {Kind::low_pass_2, 7000.0, 0.7, 0.0,
     "the top: above a few kHz a paper cone this size no longer moves as one piston and "
     "its sound narrows to the axis; such speakers fall from 6 to 8 kHz on. The coil's "
     "inductance (about 0.1 mH) would cut only above R / (2 pi L), 65 kHz with 41 ohm in "
     "the loop: the resistor takes it out of the picture"},
};

// A piezo buzzer as some PCs have in place of the cone: a brass disc with a ceramic layer,
// in a small housing with one hole, driven with the timer's square wave as a voltage.
constexpr AnalogStage piezo_stages[] = {
    {Kind::high_pass_2, 3000.0, 1.5, 0.0,
     "the disc's bending resonance: motherboard buzzers are made for a tone of 2 to 4 kHz. "
     "Below it the disc moves by its stiffness, its excursion following the voltage, and "
     "a source this small radiates with its acceleration: 12 dB an octave less, so little "
     "comes below 1 kHz. Q 1.5: a disc clamped at its rim in a plastic housing loses much of its "
     "energy to the clamp"},
    {Kind::low_pass_2, 4200.0, 1.2, 0.0,
     "the housing: the air in the housing and its hole are a Helmholtz resonator, tuned a "
     "little above the disc (as buzzers are, for a wider peak); above it the air's "
     "springiness shunts the hole and the sound falls 12 dB an octave. Q 1.2: the hole's "
     "air friction damps it more than the disc"},
};

// ---- arithmetic that comes out the same everywhere --------------------------------------

// e^x for the small negative and positive arguments here, by halving into a series.
double series_exp(double x) {
  // x = k ln2 + r with |r| <= ln2 / 2; then e^r by its series, and 2^k exactly.
  const double k = std::floor(x / ln2 + 0.5);
  const double r = x - k * ln2;
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n < 24; ++n) {
    term *= r / n;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(k));
}

// cos x for 0 <= x <= 4 (all the angles here lie below pi), by its series.
double series_cos(double x) {
  assert(x >= 0.0 && x <= 4.0);
  const double x2 = x * x;
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n < 20; ++n) {
    term *= -x2 / ((2.0 * n - 1.0) * (2.0 * n));
    sum += term;
  }
  return sum;
}

double peak_amplitude(double gain_db) { return series_exp(gain_db * ln10 / 40.0); }

// |H(j w)|^2 of one stage at angular frequency w.
double stage_power(const AnalogStage& stage, double w) {
  const double w0 = 2.0 * pi * stage.hz;
  const double w2 = w * w;
  const double w02 = w0 * w0;
  switch (stage.kind) {
    case Kind::high_pass_1:
      return w2 / (w2 + w02);
    case Kind::high_pass_2:
    case Kind::low_pass_2: {
      const double d = (w02 - w2) * (w02 - w2) + w2 * w02 / (stage.q * stage.q);
      return (stage.kind == Kind::high_pass_2 ? w2 * w2 : w02 * w02) / d;
    }
    case Kind::peak: {
      const double a = peak_amplitude(stage.gain_db);
      const double base = (w02 - w2) * (w02 - w2);
      const double top = a / stage.q;
      const double bottom = 1.0 / (a * stage.q);
      return (base + w2 * w02 * top * top) / (base + w2 * w02 * bottom * bottom);
    }
  }
  return 1.0;
}

double stages_power(std::span<const AnalogStage> stages, double hz) {
  double p = 1.0;
  for (const AnalogStage& stage : stages) p *= stage_power(stage, 2.0 * pi * hz);
  return p;
}

// ---- the digital design -----------------------------------------------------------------
//
// Bilinear designs bend the response near the Nyquist frequency (at 44.1 kHz a 7 kHz
// low-pass would be several dB off at 16 kHz). Here each section keeps the prototype's
// poles exactly (z = e^(s T): the resonances stay where they are, with their Q), and its
// zeros are chosen for the magnitude: with phi1 = sin^2(w/2), phi0 = 1 - phi1 and
// phi2 = 4 phi0 phi1, a section's squared magnitude is
//   (B0 phi0 + B1 phi1 + B2 phi2) / (A0 phi0 + A1 phi1 + A2 phi2)
// with A0 = (1 + a1 + a2)^2, A1 = (1 - a1 + a2)^2, A2 = -4 a2, and B from b alike. B is
// linear in that form, so the numerator is a least-squares fit to the prototype's squared
// magnitude times the digital denominator, in relative terms, at points spread evenly on a
// log scale (24 an octave) from 20 Hz to 0.45 of the rate (or 20 kHz); a stage with zeros at 0 Hz keeps
// them there (B0 = 0). The b follow from B in closed form (M. Vicanek's matched
// second-order filters use the same factoring).

struct Fit {
  double b0, b1, b2;
};

struct Poles {
  double a1, a2;
};

Poles matched_poles(const AnalogStage& stage, double rate) {
  const double w0 = 2.0 * pi * stage.hz / rate;  // radians per sample
  if (stage.kind == Kind::high_pass_1) return {-series_exp(-w0), 0.0};
  // Q above 1/2 everywhere here: a complex pair at -w0/(2q) +- j w0 sqrt(1 - 1/(4q^2)).
  const double q = stage.kind == Kind::peak ? stage.q * peak_amplitude(stage.gain_db) : stage.q;
  assert(q > 0.5);
  const double radius = series_exp(-w0 / (2.0 * q));
  const double angle = w0 * std::sqrt(1.0 - 1.0 / (4.0 * q * q));
  return {-2.0 * radius * series_cos(angle), radius * radius};
}

// Solves the n x n system m x = v (n <= 3) by Gaussian elimination with partial pivoting.
template <int n>
std::array<double, n> solve(std::array<std::array<double, n>, n> m, std::array<double, n> v) {
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r) {
      if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
    }
    std::swap(m[c], m[pivot]);
    std::swap(v[c], v[pivot]);
    for (int r = c + 1; r < n; ++r) {
      const double f = m[r][c] / m[c][c];
      for (int k = c; k < n; ++k) m[r][k] -= f * m[c][k];
      v[r] -= f * v[c];
    }
  }
  std::array<double, n> x{};
  for (int c = n - 1; c >= 0; --c) {
    double sum = v[c];
    for (int k = c + 1; k < n; ++k) sum -= m[c][k] * x[k];
    x[c] = sum / m[c][c];
  }
  return x;
}

Fit fitted_zeros(const AnalogStage& stage, const Poles& p, double rate) {
  const double a0_ = (1.0 + p.a1 + p.a2) * (1.0 + p.a1 + p.a2);
  const double a1_ = (1.0 - p.a1 + p.a2) * (1.0 - p.a1 + p.a2);
  const double a2_ = -4.0 * p.a2;
  const bool zero_at_dc = stage.kind == Kind::high_pass_1 || stage.kind == Kind::high_pass_2;
  // Normal equations of the weighted fit over the basis (phi0,) phi1, phi2.
  const double high = std::fmin(20'000.0, 0.45 * rate);
  const double step = series_exp(ln2 / 24.0);  // 24 points an octave
  std::array<std::array<double, 3>, 3> m{};
  std::array<double, 3> v{};
  for (double hz = 20.0; hz <= high; hz *= step) {
    const double w = 2.0 * pi * hz / rate;
    const double phi1 = (1.0 - series_cos(w)) / 2.0;
    const double phi0 = 1.0 - phi1;
    const double phi2 = 4.0 * phi0 * phi1;
    const double target = stage_power(stage, 2.0 * pi * hz) * (a0_ * phi0 + a1_ * phi1 + a2_ * phi2);
    const double basis[3] = {phi0, phi1, phi2};
    const double weight = 1.0 / (target * target);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += weight * basis[r] * basis[c];
      v[r] += weight * basis[r] * target;
    }
  }
  double big_b0 = 0.0;
  double big_b1 = 0.0;
  double big_b2 = 0.0;
  if (zero_at_dc) {
    const auto x = solve<2>({{{m[1][1], m[1][2]}, {m[2][1], m[2][2]}}}, {v[1], v[2]});
    big_b1 = x[0];
    big_b2 = x[1];
  } else {
    const auto x = solve<3>(m, v);
    big_b0 = x[0];
    big_b1 = x[1];
    big_b2 = x[2];
  }
  // A fit a hair below zero where the true value is zero (at 0 Hz or at Nyquist).
  big_b0 = std::fmax(big_b0, 0.0);
  big_b1 = std::fmax(big_b1, 0.0);
  const double root0 = std::sqrt(big_b0);
  const double root1 = std::sqrt(big_b1);
  const double w = (root0 + root1) / 2.0;
  // b0 + b2 = w and b0 b2 = -B2/4: real when w^2 + B2 >= 0, which every fit here is.
  const double d = std::fmax(w * w + big_b2, 0.0);
  const double b0 = (w + std::sqrt(d)) / 2.0;
  return {b0, (root0 - root1) / 2.0, b0 == 0.0 ? 0.0 : -big_b2 / (4.0 * b0)};
}

// ---- loudness ----------------------------------------------------------------------------
//
// A tune should sound about as loud with a model as with the ideal square, and nothing may
// clip. Loudness: the A-weighted mean power of square waves over the notes the programs
// and music strings play most, every semitone from A2 (110 Hz) to A6 (1760 Hz), each with
// its odd harmonics up to 20 kHz (power 1/k^2 each, as the square has them); the gain makes
// that power the ideal square's. Headroom: the model's input, the DC-blocked band-limited
// square, stays within model_input_peak half swings, and no filter's output exceeds its
// input's peak times the sum of its impulse response's magnitudes; the gain is held to
// what keeps that product at the default level within 95 % of full scale. Whichever is lower
// wins: the cone's loudness, the piezo's headroom (a tone on its peak would clip at the
// loudness gain, so the piezo plays some dB below the ideal square). Both come from the
// prototype, not the rate: the impulse response is taken from the design at 192 kHz.

// Peak of the square the model gets, in half swings: the step's ripple adds 9 %, and the
// DC blocker lets the lowest tone (18.2 Hz) droop to 0.71 over half a period, so that its
// edges swing from -1.17 to +1.17.
constexpr double model_input_peak = 1.3;
// The output level at 100 % volume (kept here to stay free of the renderer).
constexpr double model_full_volume = 0.25;
// The peak the bound may reach, of full scale: the designs at the lowest rates, whose top
// lies near their Nyquist frequency, ring up to 4 % more than the one at 192 kHz.
constexpr double model_peak_limit = 0.95;

// The A weighting's power at hz, unnormalised (IEC 61672's poles).
double a_weighting_power(double hz) {
  const double f2 = hz * hz;
  const double p1 = 20.6 * 20.6;
  const double p2 = 107.7 * 107.7;
  const double p3 = 737.9 * 737.9;
  const double p4 = 12194.0 * 12194.0;
  return f2 * f2 * f2 * f2 / ((f2 + p1) * (f2 + p1) * (f2 + p2) * (f2 + p3) * (f2 + p4) * (f2 + p4));
}

double loudness_gain(std::span<const AnalogStage> stages) {
  double shaped = 0.0;
  double plain = 0.0;
  double f = 110.0;
  const double semitone = series_exp(ln2 / 12.0);
  for (int note = 0; note <= 48; ++note, f *= semitone) {
    for (int k = 1; k * f <= 20'000.0; k += 2) {
      const double power = a_weighting_power(k * f) / (static_cast<double>(k) * k);
      shaped += power * stages_power(stages, k * f);
      plain += power;
    }
  }
  return std::sqrt(plain / shaped);
}

}  // namespace

std::string_view transducer_name(Transducer model) {
  switch (model) {
    case Transducer::ideal:
      return "ideal";
    case Transducer::cone:
      return "cone";
    case Transducer::piezo:
      return "piezo";
  }
  return "ideal";
}

std::optional<Transducer> transducer_named(std::string_view name) {
  for (Transducer model : transducers) {
    if (transducer_name(model) == name) return model;
  }
  return std::nullopt;
}

std::string_view transducer_summary(Transducer model) {
  switch (model) {
    case Transducer::ideal:
      return "the timer's square wave as it is";
    case Transducer::cone:
      return "the small cone speaker in a PC case";
    case Transducer::piezo:
      return "a piezo buzzer";
  }
  return "";
}

std::span<const AnalogStage> transducer_stages(Transducer model) {
  switch (model) {
    case Transducer::ideal:
      return {};
    case Transducer::cone:
      return cone_stages;
    case Transducer::piezo:
      return piezo_stages;
  }
  return {};
}

double transducer_response(Transducer model, double hz) {
  return std::sqrt(stages_power(transducer_stages(model), hz));
}

double transducer_gain(Transducer model) {
  const auto stages = transducer_stages(model);
  if (stages.empty()) return 1.0;
  // The impulse response at the highest rate, long enough for the slowest pole to die
  // away (e^(-2 pi 280 Hz t) is below 1e-20 after 27 ms; this is 340 ms).
  TransducerFilter reference(model, highest_rate_hz, 1.0);
  std::array<double, 1024> block{};
  double sum = 0.0;
  for (int b = 0; b < 64; ++b) {
    block.fill(0.0);
    if (b == 0) block[0] = 1.0;
    reference.process(block.data(), static_cast<int>(block.size()));
    for (double v : block) sum += std::fabs(v);
  }
  const double headroom = model_peak_limit / (model_full_volume * model_input_peak * sum);
  return std::fmin(loudness_gain(stages), headroom);
}

TransducerFilter::TransducerFilter(Transducer model, std::uint32_t rate_hz)
    : TransducerFilter(model, rate_hz, transducer_gain(model)) {}

TransducerFilter::TransducerFilter(Transducer model, std::uint32_t rate_hz, double gain) : rate_hz_(rate_hz) {
  const auto stages = transducer_stages(model);
  if (stages.empty()) return;
  if (rate_hz < lowest_rate_hz || rate_hz > highest_rate_hz) {
    throw std::invalid_argument("speaker model at " + std::to_string(rate_hz) + " Hz");
  }
  assert(stages.size() <= section_.size());
  for (const AnalogStage& stage : stages) {
    const Poles poles = matched_poles(stage, rate_hz);
    const Fit zeros = fitted_zeros(stage, poles, rate_hz);
    Section& s = section_[static_cast<std::size_t>(sections_++)];
    s = {zeros.b0, zeros.b1, zeros.b2, poles.a1, poles.a2, 0.0, 0.0};
  }
  section_[0].b0 *= gain;
  section_[0].b1 *= gain;
  section_[0].b2 *= gain;
}

namespace {

// All sections in one pass, a sample at a time: each section's feedback is a chain of a
// multiply and two adds, and with the sections side by side the processor runs them at
// once instead of waiting on one chain per section. The arithmetic is the same either way.
template <int count>
void run_sections(TransducerFilter::Section* section, double* samples, int n) noexcept {
  double b0[count], b1[count], b2[count], a1[count], a2[count], s1[count], s2[count];
  for (int k = 0; k < count; ++k) {
    b0[k] = section[k].b0;
    b1[k] = section[k].b1;
    b2[k] = section[k].b2;
    a1[k] = section[k].a1;
    a2[k] = section[k].a2;
    s1[k] = section[k].s1;
    s2[k] = section[k].s2;
  }
  for (int i = 0; i < n; ++i) {
    double x = samples[i];
    for (int k = 0; k < count; ++k) {
      const double y = b0[k] * x + s1[k];
      s1[k] = (b1[k] * x + s2[k]) - a1[k] * y;
      s2[k] = b2[k] * x - a2[k] * y;
      x = y;
    }
    samples[i] = x;
  }
  for (int k = 0; k < count; ++k) {
    // A long silence decays the state towards denormals, which are slow: end it at zero.
    section[k].s1 = std::fabs(s1[k]) < 1e-30 ? 0.0 : s1[k];
    section[k].s2 = std::fabs(s2[k]) < 1e-30 ? 0.0 : s2[k];
  }
}

}  // namespace

void TransducerFilter::process(double* samples, int n) noexcept {
  static_assert(max_model_sections == 4);
  switch (sections_) {
    case 1:
      run_sections<1>(section_.data(), samples, n);
      break;
    case 2:
      run_sections<2>(section_.data(), samples, n);
      break;
    case 3:
      run_sections<3>(section_.data(), samples, n);
      break;
    case 4:
      run_sections<4>(section_.data(), samples, n);
      break;
    default:
      break;
  }
}

double TransducerFilter::magnitude(double hz) const {
  const double w = 2.0 * pi * hz / rate_hz_;
  const double phi1 = std::sin(w / 2.0) * std::sin(w / 2.0);
  const double phi0 = 1.0 - phi1;
  const double phi2 = 4.0 * phi0 * phi1;
  double power = 1.0;
  for (int k = 0; k < sections_; ++k) {
    const Section& s = section_[static_cast<std::size_t>(k)];
    const double top = (s.b0 + s.b1 + s.b2) * (s.b0 + s.b1 + s.b2) * phi0 +
                       (s.b0 - s.b1 + s.b2) * (s.b0 - s.b1 + s.b2) * phi1 - 4.0 * s.b0 * s.b2 * phi2;
    const double bottom = (1.0 + s.a1 + s.a2) * (1.0 + s.a1 + s.a2) * phi0 +
                          (1.0 - s.a1 + s.a2) * (1.0 - s.a1 + s.a2) * phi1 - 4.0 * s.a2 * phi2;
    power *= top / bottom;
  }
  return std::sqrt(power);
}

}  // namespace platform::audio
