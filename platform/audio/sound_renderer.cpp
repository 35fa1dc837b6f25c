#include "platform/audio/sound_renderer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/audio/band_limited_step.h"
#include "platform/audio/transducer.h"

namespace platform::audio {

namespace {

// Samples rendered per pass: the edges of one pass are placed before its samples leave.
constexpr int block_frames = 256;
constexpr int accumulator_size = block_frames + max_step_taps + 2;

// Divisors below this make 33 kHz and more: ultrasonic, and heard as the speaker's mean
// level (the queue's silence entries use 18; frequency 32767 gives 36).
constexpr std::uint32_t lowest_audible_divisor = 37;

// The DC blocker's output below this is taken as 0.
constexpr double denormal_guard = 1e-30;


}  // namespace

struct SoundRenderer::Impl {
  Impl(std::uint32_t rate, float vol, Transducer model)
      : rate_hz(rate),
        volume(vol),
        shaping(rate == 0 ? Transducer::ideal : model, rate),
        dc_coefficient(rate == 0 ? 0.0
                                 : std::exp(-2.0 * 3.14159265358979323846 * dc_blocker_corner_hz / rate)),
        step(rate == 0 ? nullptr : &BandLimitedStep::for_rate(rate)),
        taps(step == nullptr ? 0 : step->taps()) {}

  const std::uint32_t rate_hz;
  const float volume;
  TransducerFilter shaping;  // the speaker model, not active() for the ideal square
  const double dc_coefficient;
  const BandLimitedStep* const step;  // none for ticks only
  const int taps;

  std::uint64_t position = 0;   // samples (ticks, for ticks only) rendered so far
  std::uint64_t next_tick = 1;  // the next playback tick to run
  TickOutput output;

  // The speaker wave: its level now (+1 high, -1 low, 0 off or silent) and its next edge.
  int level = 0;
  bool sounding = false;
  std::uint32_t divisor = 0;
  std::uint32_t high_periods = 0;
  std::uint32_t low_periods = 0;
  std::uint64_t next_edge = 0;

  // accumulator[i] and steps[i] belong to sample position + i: the band-limited parts of
  // the edges near it, and the whole steps of edges that are past it for good.
  std::array<float, accumulator_size> accumulator{};
  std::array<float, accumulator_size> steps{};
  double settled_level = 0.0;  // sum of whole steps: small integers, exact
  double dc_in = 0.0;
  double dc_out = 0.0;
  std::array<double, block_frames> shaped{};  // a block on its way through the model

  // A step of `delta` (in units of the square's half swing) at timer period `period`.
  void add_step(std::uint64_t period, float delta) {
    const std::uint64_t whole = period / timer_hz;
    const std::uint64_t rest = period % timer_hz;
    const std::uint64_t sample = whole * rate_hz + rest * rate_hz / timer_hz;
    const std::uint64_t remainder = rest * rate_hz % timer_hz;
    const std::uint64_t scaled = remainder * step_phases;
    const int phase = static_cast<int>(scaled / timer_hz);
    const float weight = static_cast<float>(scaled % timer_hz) / static_cast<float>(timer_hz);
    // An edge is added only while its block is rendered: it may reach back at most to the
    // sample before the block and its whole step must land inside the accumulator.
    assert(sample + 1 >= position && "a step added before the samples already rendered");
    assert(sample + 1 - position + static_cast<std::uint64_t>(taps) < accumulator_size &&
           "a step reaching past the end of the accumulator");
    const float* __restrict row = step->row(phase);
    const float* __restrict slope = row + taps;
    float* __restrict target = accumulator.data() + (sample + 1 - position);
    for (int j = 0; j < taps; ++j) target[j] += delta * (row[j] + weight * slope[j]);
    steps[sample + 1 + static_cast<std::uint64_t>(taps) - position] += delta;
  }

  // The speaker as the tick at `boundary` left it.
  void apply(std::uint64_t boundary) {
    const std::uint32_t d = output.divisor == 0 ? 65'536u : output.divisor;
    if (!output.speaker_on || d < lowest_audible_divisor) {
      if (level != 0) add_step(boundary, static_cast<float>(-level));
      level = 0;
      sounding = false;
      return;
    }
    if (sounding && !output.entry_started && d == divisor) return;
    // A new entry's pitch counts from its boundary; the wave keeps its level there.
    divisor = d;
    high_periods = (d + 1) / 2;
    low_periods = d / 2;
    if (level == 0) {
      add_step(boundary, 1.0f);
      level = 1;
    }
    next_edge = boundary + (level > 0 ? high_periods : low_periods);
    sounding = true;
  }

  void run_tick(PlaybackClock* clock, TickObserver* observer) {
    const std::uint64_t tick = next_tick++;
    output.entry_started = false;
    output.entry_is_note = false;
    output.entry_length = 0;
    output.switched_off = false;
    if (clock != nullptr) clock->playback_tick(tick, output);
    if (observer != nullptr) observer->on_tick(tick, output);
    if (rate_hz != 0 && clock != nullptr) apply(tick * playback_tick_periods);
  }

  // Every tick and edge up to and including period `horizon`, in time order; at a tick
  // boundary the tick comes first.
  void advance(std::uint64_t horizon, PlaybackClock* clock, TickObserver* observer) {
    for (;;) {
      const std::uint64_t boundary = next_tick * playback_tick_periods;
      if (sounding && next_edge < boundary && next_edge <= horizon) {
        add_step(next_edge, level > 0 ? -2.0f : 2.0f);
        level = -level;
        next_edge += level > 0 ? high_periods : low_periods;
      } else if (boundary <= horizon) {
        run_tick(clock, observer);
      } else {
        return;
      }
    }
  }

  // The samples of this block from the steps and the accumulator: the DC blocker, the
  // volume and the clamp to full scale. The blocker's feedback is the loop's critical path;
  // unguarded, it is one multiply and one add per sample, and the denormal guard, which only
  // acts on an output below its bound, is only watched for. If one came, nothing is kept
  // (the state stays as it was) and false says to run the block again guarded: both runs
  // agree up to the first output the guard acts on, so the result is the guarded one.
  // With a model, the blocker's output waits in `shaped` for it instead.
  template <bool guarded, bool modelled>
  bool filter(float* out, int frames) {
    const double gain = volume;
    double level = settled_level;
    double in = dc_in;
    double y = dc_out;
    bool tiny = false;
    for (int i = 0; i < frames; ++i) {
      level += steps[i];
      const double x = level + accumulator[i];
      y = x - in + dc_coefficient * y;
      if constexpr (guarded) {
        if (std::fabs(y) < denormal_guard) y = 0.0;  // no denormals in a long silence
      } else {
        tiny |= std::fabs(y) < denormal_guard;
      }
      in = x;
      if constexpr (modelled) {
        shaped[static_cast<std::size_t>(i)] = y;
      } else {
        out[i] = static_cast<float>(std::clamp(gain * y, -1.0, 1.0));
      }
    }
    if (tiny) return false;
    settled_level = level;
    dc_in = in;
    dc_out = y;
    return true;
  }

  void render_block(float* out, int frames, PlaybackClock* clock, TickObserver* observer) {
    advance(sample_period(position + frames - 1, rate_hz), clock, observer);
    // After silence (the blocker at rest) the guard would act at once: go guarded then.
    if (shaping.active()) {
      if (dc_out == 0.0 || !filter<false, true>(out, frames)) filter<true, true>(out, frames);
      shaping.process(shaped.data(), frames);
      const double gain = volume;
      for (int i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(std::clamp(gain * shaped[static_cast<std::size_t>(i)], -1.0, 1.0));
      }
    } else if (dc_out == 0.0 || !filter<false, false>(out, frames)) {
      filter<true, false>(out, frames);
    }
    // Only the edges' reach past this block is still to come (taps + 1 samples at most;
    // beyond it all is zero): move that to the front and clear where it was.
    const std::size_t live = static_cast<std::size_t>(taps) + 2;
    const auto n = static_cast<std::size_t>(frames);
    std::memmove(accumulator.data(), accumulator.data() + n, live * sizeof(float));
    std::memmove(steps.data(), steps.data() + n, live * sizeof(float));
    std::fill_n(accumulator.data() + live, n, 0.0f);
    std::fill_n(steps.data() + live, n, 0.0f);
    position += static_cast<std::uint64_t>(frames);
  }
};

SoundRenderer::SoundRenderer(std::uint32_t rate_hz, float volume, Transducer model) {
  if (rate_hz < lowest_rate_hz || rate_hz > highest_rate_hz) {
    throw std::invalid_argument("sample rate " + std::to_string(rate_hz) + " Hz is outside " +
                                std::to_string(lowest_rate_hz) + " to " +
                                std::to_string(highest_rate_hz));
  }
  if (!(volume >= 0.0f && volume <= 1.0f)) throw std::invalid_argument("volume outside 0 to 1");
  impl_ = new Impl(rate_hz, volume, model);
}

// Inside, rate 0 stands for ticks only.
SoundRenderer::SoundRenderer(TicksOnly) : impl_(new Impl(0, 0.0f, Transducer::ideal)) {}

SoundRenderer::~SoundRenderer() { delete impl_; }

void SoundRenderer::render(float* out, std::size_t frames, PlaybackClock* clock,
                      TickObserver* observer) noexcept {
  Impl& s = *impl_;
  if (s.rate_hz == 0) {
    for (std::size_t i = 0; i < frames; ++i) s.run_tick(clock, observer);
    s.position += frames;
    return;
  }
  while (frames > 0) {
    const int n = static_cast<int>(std::min<std::size_t>(frames, block_frames));
    s.render_block(out, n, clock, observer);
    out += n;
    frames -= static_cast<std::size_t>(n);
  }
}

std::uint64_t SoundRenderer::samples_before(std::uint64_t until) const {
  const std::uint64_t rate = impl_->rate_hz;
  if (rate == 0) return until == 0 ? 0 : (until - 1) / playback_tick_periods;
  const std::uint64_t whole = until / timer_hz;
  const std::uint64_t rest = until % timer_hz;
  return whole * rate + (rest * rate + timer_hz - 1) / timer_hz;
}

std::uint32_t SoundRenderer::rate_hz() const { return impl_->rate_hz; }

std::uint64_t SoundRenderer::position() const { return impl_->position; }

std::uint32_t SoundRenderer::latency() const { return static_cast<std::uint32_t>(impl_->taps / 2); }

}  // namespace platform::audio
