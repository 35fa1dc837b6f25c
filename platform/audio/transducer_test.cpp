#include "platform/audio/transducer.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/sound_renderer.h"
#include "tests/support/scripted_clock.h"

namespace platform::audio {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int fft_points = 1 << 16;

std::string name_of(Transducer m) { return std::string(transducer_name(m)); }

double gain_of(Transducer model) {
  static const std::array<double, 3> gains{transducer_gain(Transducer::ideal), transducer_gain(Transducer::cone),
                                           transducer_gain(Transducer::piezo)};
  return gains[static_cast<std::size_t>(model)];
}

// The documented curve, worked out here from the stages' own formulas (written out in the
// manual), with complex arithmetic rather than the model's squared magnitudes.
double documented_db(Transducer model, double hz) {
  const std::complex<double> s(0.0, 2.0 * pi * hz);
  std::complex<double> h = 1.0;
  for (const AnalogStage& stage : transducer_stages(model)) {
    const double w0 = 2.0 * pi * stage.hz;
    switch (stage.kind) {
      case AnalogStage::Kind::high_pass_1:
        h *= s / (s + w0);
        break;
      case AnalogStage::Kind::high_pass_2:
        h *= s * s / (s * s + s * w0 / stage.q + w0 * w0);
        break;
      case AnalogStage::Kind::low_pass_2:
        h *= w0 * w0 / (s * s + s * w0 / stage.q + w0 * w0);
        break;
      case AnalogStage::Kind::peak: {
        const double a = std::pow(10.0, stage.gain_db / 40.0);
        h *= (s * s + s * w0 * a / stage.q + w0 * w0) / (s * s + s * w0 / (a * stage.q) + w0 * w0);
        break;
      }
    }
  }
  return 20.0 * std::log10(std::abs(h) * gain_of(model));
}

// 7-term Blackman-Harris: side lobes below -180 dB, so a harmonic 70 dB down is still
// measured beside ones 70 dB up.
const std::vector<double>& window() {
  static const std::vector<double> w = [] {
    static constexpr double a[] = {0.27105140069342, 0.43329793923448, 0.21812299954311,
                                   0.06592544638803, 0.01081174209837, 0.00077658482522,
                                   0.00001388721735};
    std::vector<double> v(fft_points);
    for (int i = 0; i < fft_points; ++i) {
      double x = 0.0;
      for (int k = 0; k < 7; ++k) x += (k % 2 ? -1.0 : 1.0) * a[k] * std::cos(2.0 * pi * k * i / fft_points);
      v[static_cast<std::size_t>(i)] = x;
    }
    return v;
  }();
  return w;
}

// The power spectrum of `signal` from sample `from` on (fft_points of it).
std::vector<double> power_spectrum(const std::vector<float>& signal, std::size_t from) {
  double* in = fftw_alloc_real(fft_points);
  fftw_complex* out = fftw_alloc_complex(fft_points / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(fft_points, in, out, FFTW_ESTIMATE);
  for (int i = 0; i < fft_points; ++i) in[i] = signal[from + static_cast<std::size_t>(i)] * window()[static_cast<std::size_t>(i)];
  fftw_execute(plan);
  std::vector<double> power(fft_points / 2 + 1);
  for (int k = 0; k <= fft_points / 2; ++k) power[static_cast<std::size_t>(k)] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
  fftw_destroy_plan(plan);
  fftw_free(out);
  fftw_free(in);
  return power;
}

std::vector<float> render(Transducer model, std::uint32_t rate, const std::vector<ScriptedEntry>& entries,
                          std::size_t frames, float volume = default_volume) {
  ScriptedClock clock(entries, 1);
  SoundRenderer renderer(rate, volume, model);
  std::vector<float> out(frames);
  renderer.render(out.data(), out.size(), &clock, nullptr);
  return out;
}

std::vector<float> steady_tone(Transducer model, std::uint32_t rate, std::uint16_t divisor) {
  // A second to settle (the DC blocker, the case's 280 Hz corner), then the analysed part.
  return render(model, rate, {{divisor, 65'535}}, rate + fft_points);
}

struct ResponseCase {
  Transducer model;
  std::uint32_t rate;
};

class MeasuredResponse : public ::testing::TestWithParam<ResponseCase> {};

// One low note's odd harmonics, 50 Hz to 16 kHz every 100 Hz, with the model and without:
// their ratio is the model's response, the synthesis and the DC blocker cancelling out.
TEST_P(MeasuredResponse, HoldsTheDocumentedCurveWithinHalfADecibel) {
  const auto [model, rate] = GetParam();
  constexpr std::uint16_t divisor = 23'864;  // 50.0 Hz
  const double f0 = static_cast<double>(timer_hz) / divisor;
  const auto plain = power_spectrum(steady_tone(Transducer::ideal, rate, divisor), rate);
  const auto shaped = power_spectrum(steady_tone(model, rate, divisor), rate);
  const double bin_hz = static_cast<double>(rate) / fft_points;
  double worst = 0.0;
  double worst_hz = 0.0;
  int measured = 0;
  for (int k = 1; k * f0 <= 16'000.0; k += 2) {
    const double hz = k * f0;
    const auto bin = static_cast<std::size_t>(std::lround(hz / bin_hz));
    const double got = 10.0 * std::log10(shaped[bin] / plain[bin]);
    const double error = got - documented_db(model, hz);
    if (std::fabs(error) > std::fabs(worst)) {
      worst = error;
      worst_hz = hz;
    }
    ++measured;
  }
  EXPECT_GE(measured, 160);
  EXPECT_LE(std::fabs(worst), 0.5) << name_of(model) << " at " << rate << " Hz: " << worst << " dB off at "
                                   << worst_hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    ModelsAndRates, MeasuredResponse,
    ::testing::Values(ResponseCase{Transducer::cone, 44'100}, ResponseCase{Transducer::cone, 48'000},
                      ResponseCase{Transducer::cone, 96'000}, ResponseCase{Transducer::piezo, 44'100},
                      ResponseCase{Transducer::piezo, 48'000}, ResponseCase{Transducer::piezo, 96'000}),
    [](const auto& info) { return name_of(info.param.model) + "_" + std::to_string(info.param.rate); });

// The curves have the shapes the parts give them.
TEST(TransducerCurve, ConeFallsBelowItsResonanceAndAtTheTop) {
  const double mid = documented_db(Transducer::cone, 1'000.0);
  EXPECT_GT(documented_db(Transducer::cone, 500.0), mid);   // the resonance lifts it
  EXPECT_LT(documented_db(Transducer::cone, 100.0), mid - 30.0);  // 12 + 6 dB an octave below
  EXPECT_LT(documented_db(Transducer::cone, 50.0), documented_db(Transducer::cone, 100.0) - 15.0);
  EXPECT_GT(documented_db(Transducer::cone, 2'200.0), documented_db(Transducer::cone, 1'300.0));  // the case
  EXPECT_LT(documented_db(Transducer::cone, 16'000.0), mid - 10.0);
}

TEST(TransducerCurve, PiezoPeaksBetweenTwoAndFiveKilohertzWithLittleBelowOne) {
  double peak = -400.0;
  double peak_hz = 0.0;
  for (double hz = 50.0; hz <= 16'000.0; hz *= 1.01) {
    if (documented_db(Transducer::piezo, hz) > peak) {
      peak = documented_db(Transducer::piezo, hz);
      peak_hz = hz;
    }
  }
  EXPECT_GE(peak_hz, 2'000.0);
  EXPECT_LE(peak_hz, 5'000.0);
  EXPECT_LT(documented_db(Transducer::piezo, 1'000.0), peak - 20.0);
  EXPECT_LT(documented_db(Transducer::piezo, 500.0), peak - 30.0);
}

// Without a model the samples are those of the renderer before models existed.
TEST(TransducerIdeal, LeavesTheSamplesAsTheyWere) {
  const std::vector<ScriptedEntry> tune{{2'711, 20}, {18, 3}, {1'521, 17}, {36, 5}, {298, 40}, {65'535, 2}};
  for (std::uint32_t rate : {22'050u, 44'100u, 48'000u}) {
    ScriptedClock clock(tune, 1);
    SoundRenderer renderer(rate, default_volume);
    std::vector<float> plain(rate);
    renderer.render(plain.data(), plain.size(), &clock, nullptr);
    EXPECT_EQ(render(Transducer::ideal, rate, tune, rate), plain);
    EXPECT_FALSE(TransducerFilter(Transducer::ideal, rate).active());
  }
}

// The part of a steady tone's energy that lies off its harmonics, 20 Hz - 20 kHz.
double alias_db(const std::vector<float>& tone, double rate, double f0) {
  const auto power = power_spectrum(tone, static_cast<std::size_t>(rate));
  const double bin_hz = rate / fft_points;
  double harmonic = 0.0;
  double alias = 0.0;
  for (int k = 1; k <= fft_points / 2; ++k) {
    const double hz = k * bin_hz;
    if (hz < 20.0 || hz > 20'000.0) continue;
    const double nearest = std::round(hz / f0) * f0;
    (nearest > 0.0 && std::fabs(hz - nearest) <= 8 * bin_hz ? harmonic : alias) += power[static_cast<std::size_t>(k)];
  }
  return 10.0 * std::log10(alias / harmonic);
}

// Linear and after the synthesis, a model adds no alias: tones from the lowest to the
// highest, where the models cut most and where they lift.
TEST(TransducerAlias, StaysAtOrBelowMinus100Decibels) {
  for (Transducer model : {Transducer::cone, Transducer::piezo}) {
    for (std::uint16_t divisor : {std::uint16_t{37}, std::uint16_t{60}, std::uint16_t{298}, std::uint16_t{361},
                                  std::uint16_t{2'711}, std::uint16_t{32'248}}) {
      const double f0 = static_cast<double>(timer_hz) / divisor;
      if (f0 > 20'000.0) continue;
      EXPECT_LE(alias_db(steady_tone(model, 48'000, divisor), 48'000, f0), -100.0)
          << name_of(model) << " divisor " << divisor;
    }
  }
}

// Every tone there is, a little of each, and a tone held on each model's loudest
// frequency: no sample reaches full scale.
TEST(TransducerLevel, NothingClips) {
  std::vector<ScriptedEntry> sweep;
  for (double d = 37; d < 65'536; d *= 1.004) sweep.push_back({static_cast<std::uint16_t>(d), 3});
  for (Transducer model : {Transducer::cone, Transducer::piezo}) {
    double loudest_hz = 0.0;
    for (double hz = 50.0; hz < 16'000.0; hz *= 1.005) {
      if (loudest_hz == 0.0 || transducer_response(model, hz) > transducer_response(model, loudest_hz)) loudest_hz = hz;
    }
    std::vector<ScriptedEntry> entries = sweep;
    entries.push_back({static_cast<std::uint16_t>(std::lround(timer_hz / loudest_hz)), 2'000});
    for (std::uint32_t rate : {8'000u, 22'050u, 44'100u, 48'000u, 96'000u}) {
      const auto out = render(model, rate, entries, static_cast<std::size_t>(rate) * 14);
      float peak = 0.0f;
      for (float v : out) peak = std::max(peak, std::fabs(v));
      EXPECT_LT(peak, 0.99f) << name_of(model) << " at " << rate << " Hz";
    }
  }
}

// The A-weighted power of a stretch of sound, from its spectrum (IEC 61672's curve).
double a_weighted_power(const std::vector<float>& sound, double rate) {
  double total = 0.0;
  for (std::size_t from = 0; from + fft_points <= sound.size(); from += fft_points) {
    const auto power = power_spectrum(sound, from);
    for (int k = 1; k <= fft_points / 2; ++k) {
      const double f2 = std::pow(k * rate / fft_points, 2.0);
      const double ra = 12194.0 * 12194.0 * f2 * f2 /
                        ((f2 + 20.6 * 20.6) * std::sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) *
                         (f2 + 12194.0 * 12194.0));
      total += power[static_cast<std::size_t>(k)] * ra * ra;
    }
  }
  return total;
}

// A tune through the middle of the range (notes an octave either side of A4, each a
// quarter-second with a short gap, as the programs play them): the cone as loud as the
// ideal square within a decibel; the piezo, which must leave room for a tone on its peak,
// at most 4 dB quieter, never louder.
TEST(TransducerLevel, ATuneIsAboutAsLoudAsTheIdealSquare) {
  std::vector<ScriptedEntry> tune;
  for (int i = 0; i < 48; ++i) {
    const double hz = 220.0 * std::pow(2.0, ((i * 7) % 25) / 12.0);
    tune.push_back({static_cast<std::uint16_t>(std::lround(timer_hz / hz)), 8});
    tune.push_back({18, 1});
  }
  const std::size_t frames = 48'000 * 8;
  const double plain = a_weighted_power(render(Transducer::ideal, 48'000, tune, frames), 48'000);
  const double cone = 10.0 * std::log10(a_weighted_power(render(Transducer::cone, 48'000, tune, frames), 48'000) / plain);
  const double piezo = 10.0 * std::log10(a_weighted_power(render(Transducer::piezo, 48'000, tune, frames), 48'000) / plain);
  EXPECT_NEAR(cone, 0.0, 1.0);
  EXPECT_LE(piezo, 0.5);
  EXPECT_GE(piezo, -4.0);
}

// Every rate a device or --rate may have gets a design; to 0.36 of the rate (16 kHz at
// 44.1 kHz) it holds the curve within 0.5 dB, or 2 dB below 16 kHz, where the models' top
// lies near the Nyquist frequency.
TEST(TransducerDesign, EveryRateIsDesignedAndHoldsTheCurveWhereItCan) {
  for (Transducer model : {Transducer::cone, Transducer::piezo}) {
    for (std::uint32_t rate : {8'000u, 11'025u, 16'000u, 22'050u, 32'000u, 44'100u, 48'000u, 88'200u, 96'000u, 192'000u}) {
      const TransducerFilter filter(model, rate);
      ASSERT_TRUE(filter.active());
      for (double hz = 50.0; hz <= std::min(16'000.0, 0.36 * rate); hz *= 1.02) {
        EXPECT_NEAR(20.0 * std::log10(filter.magnitude(hz)), documented_db(model, hz), rate < 16'000 ? 2.0 : 0.5)
            << name_of(model) << " at " << rate << " Hz, " << hz << " Hz";
      }
    }
  }
  EXPECT_THROW(TransducerFilter(Transducer::cone, 7'999), std::invalid_argument);
  EXPECT_THROW(TransducerFilter(Transducer::piezo, 192'001), std::invalid_argument);
}

TEST(TransducerNames, ReadAndWrittenAlike) {
  for (Transducer model : transducers) EXPECT_EQ(transducer_named(transducer_name(model)), model);
  EXPECT_EQ(transducer_named("Cone"), std::nullopt);
  EXPECT_EQ(transducer_named(""), std::nullopt);
}

}  // namespace
}  // namespace platform::audio
