// The transducer: what turns the PC's square wave into sound after the band-limited
// synthesis. The ideal one leaves the square as it is; the others model a real PC speaker
// (the small cone in the case, or a piezo buzzer; --speaker=MODEL chooses), each a
// short cascade of second-order sections at the output rate. Being linear and after the
// synthesis, a model shapes the harmonics and adds no alias.
//
// Each model is written once, as an analog prototype (the stages below, with the reason
// for every value), and the digital filter is designed from that prototype at whatever
// rate the output runs. The design uses only + - * / and square roots (its exponential and
// cosine are series here, not libm's), so the page's WebAssembly and the native build
// compute the same coefficients and render the same samples bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform::audio {

enum class Transducer : std::uint8_t { ideal, cone, piezo };

/// The models in the order --help and the pages list them.
inline constexpr std::array<Transducer, 3> transducers{Transducer::ideal, Transducer::cone,
                                                            Transducer::piezo};

/// The model at `index` of transducers, the ideal one for any other number: the web
/// pages name a model by its number.
constexpr Transducer transducer_at(int index) {
  return index >= 0 && static_cast<std::size_t>(index) < transducers.size()
             ? transducers[static_cast<std::size_t>(index)]
             : Transducer::ideal;
}

/// "ideal", "cone" or "piezo".
std::string_view transducer_name(Transducer model);
/// The model of that name (exactly as transducer_name writes it), or none.
std::optional<Transducer> transducer_named(std::string_view name);
/// One line saying what the model stands for, for --help and the pictures.
std::string_view transducer_summary(Transducer model);

/// One stage of a model's analog prototype. With w0 = 2 pi hz and A = 10^(gain_db / 40):
///   high_pass_1  s / (s + w0)
///   high_pass_2  s^2 / (s^2 + s w0/q + w0^2)
///   low_pass_2   w0^2 / (s^2 + s w0/q + w0^2)
///   peak         (s^2 + s w0 A/q + w0^2) / (s^2 + s w0/(A q) + w0^2): gain_db at hz, 0 dB far off
struct AnalogStage {
  enum class Kind : std::uint8_t { high_pass_1, high_pass_2, low_pass_2, peak };
  Kind kind;
  double hz;
  double q;        // unused by high_pass_1
  double gain_db;  // peak only
  std::string_view why;
};

/// The model's analog prototype, in the order the sound passes through it (none: ideal).
std::span<const AnalogStage> transducer_stages(Transducer model);

/// The prototype's magnitude at `hz`, before the gain (1 everywhere for ideal).
double transducer_response(Transducer model, double hz);

/// The flat gain after the stages: a tune about as loud as the ideal square, unless a tone
/// could then clip (see transducer.cpp); 1 for ideal. Takes a millisecond or so.
/// The documented curve is transducer_gain(m) * transducer_response(m, hz).
double transducer_gain(Transducer model);

/// The sample rates the sound is rendered at, and so the rates a model is designed for and
/// a --rate may ask for: 8 kHz up to 192 kHz, the highest rate common sound files and
/// players take.
inline constexpr std::uint32_t lowest_rate_hz = 8'000;
inline constexpr std::uint32_t highest_rate_hz = 192'000;

/// The most sections a model has.
inline constexpr int max_model_sections = 4;

/// A model designed for one output rate: second-order sections in transposed direct form
/// II, in double precision. Real-time safe: process() does no allocation, locking or call.
class TransducerFilter {
 public:
  /// `rate_hz` lowest_rate_hz to highest_rate_hz (else std::invalid_argument). Ideal
  /// gives a filter that is not active().
  TransducerFilter(Transducer model, std::uint32_t rate_hz);
  /// The same with another flat gain than transducer_gain(model).
  TransducerFilter(Transducer model, std::uint32_t rate_hz, double gain);

  /// Whether it does anything (false for ideal: the samples are left as they are).
  bool active() const { return sections_ > 0; }

  /// Filters `n` samples in place, the loudness gain included.
  void process(double* samples, int n) noexcept;

  /// The designed digital magnitude at `hz` (for the pictures and the design's own check).
  double magnitude(double hz) const;

  /// One section: y = b0 x + s1; s1' = (b1 x + s2) - a1 y; s2' = b2 x - a2 y.
  struct Section {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1 = 0, s2 = 0;
  };

 private:
  std::uint32_t rate_hz_;
  int sections_ = 0;
  std::array<Section, max_model_sections> section_{};
};

}  // namespace platform::audio
