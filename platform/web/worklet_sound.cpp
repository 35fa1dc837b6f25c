// The sound side of the web host, in the AudioWorklet's own WebAssembly instance: the
// renderer every host uses, run one of two ways.
//   - Replayed (the sound module, sound.wasm: the speaker page, and the program pages on
//     the messages' way): fed with the speaker states of the ticks the program's side has
//     run. It renders only as far as it has been told the ticks, so the sound is never made
//     up ahead of the program; the samples it has rendered are the playback clock.
//   - Live (the program pages on the shared rings' way: these same functions are in the
//     program's module, which the worklet runs on the program's memory): the renderer runs
//     the tone queue's ticks itself through a SoundClock, as the SDL device does, and the
//     program's side follows it. sound_create_live is the program's side's call. (A key
//     script's run there is replayed, from a sound the program's side made with
//     sound_create: the program runs ahead of the sound by the lead, as the headless host's
//     clock waits for the program, so that it sounds as the export does.)
//
// The worklet calls the others from process() and its message handler: nothing here
// allocates after sound_create.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "platform/audio/sound_renderer.h"
#include "platform/host.h"
#include "platform/web/sound_clock.h"
#include "platform/web/sound_link.h"
#include "platform/web/tick_state.h"

namespace {

using platform::playback_tick_periods;

constexpr std::size_t ring_size = 8192;  // ticks; far more than the host's lead
constexpr std::size_t staging_size = 4096;
constexpr std::size_t quantum_limit = 4096;

// Plays back the speaker states the program's side sent, tick by tick.
class ReplayClock final : public platform::PlaybackClock {
 public:
  void playback_tick(std::uint64_t tick, platform::TickOutput& out) noexcept override {
    // Past the last tick told (only after the end): the speaker stays as it is, as the
    // headless export's tail renders without a clock.
    if (tick > known) return;
    platform::web::apply_tick_state(ring[tick % ring_size], out);
  }

  std::array<std::uint32_t, ring_size> ring{};
  std::uint64_t known = 0;  // ticks 1..known have been told
};

struct Sound {
  Sound(std::uint32_t rate, float volume, platform::audio::Transducer model, bool live)
      : renderer(rate, volume, model), live(live) {}

  // The first sample that may not be rendered yet.
  std::uint64_t limit() const {
    if (ended) return end_samples;
    if (live) return std::numeric_limits<std::uint64_t>::max();
    return renderer.samples_before((clock.known + 1) * playback_tick_periods);
  }

  platform::PlaybackClock* ticks() { return live ? static_cast<platform::PlaybackClock*>(&live_clock) : &clock; }

  platform::audio::SoundRenderer renderer;
  const bool live;
  ReplayClock clock;
  platform::web::SoundClock live_clock;
  std::array<std::uint32_t, staging_size> staging{};
  std::array<float, quantum_limit> out{};
  bool ended = false;
  std::uint64_t end_samples = 0;
  // The run's sound as the headless export holds it: the live sound may have rendered on a
  // little past it before the end's word came (silence, the queue's notes all played).
  std::uint64_t run_samples = 0;
};

}  // namespace

extern "C" {

/// `model`: 0 ideal, 1 cone, 2 piezo (the order of platform::audio::transducers); any
/// other number plays the ideal square.
__attribute__((used)) Sound* sound_create(std::uint32_t rate_hz, float volume, int model) {
  return new Sound(rate_hz, volume, platform::audio::transducer_at(model), false);
}

/// The live way's sound, made by the program's side in the program's module (see above).
__attribute__((used)) Sound* sound_create_live(std::uint32_t rate_hz, float volume, int model) {
  return new Sound(rate_hz, volume, platform::audio::transducer_at(model), true);
}

/// The clock the live sound runs, for the program's host (web_sound_clock).
__attribute__((used)) platform::web::SoundClock* sound_clock(Sound* s) { return &s->live_clock; }

/// The sample at which a note the program queues now can first sound on the live way: that
/// of the first tick the sound has not run yet (bench/web_pages.sh's key-to-sound figure).
__attribute__((used)) double sound_next_tick_sample(Sound* s) {
  return static_cast<double>(s->renderer.samples_before((s->live_clock.ticks_run() + 1) * playback_tick_periods));
}

__attribute__((used)) void sound_destroy(Sound* s) { delete s; }

/// Where the worklet puts tick states for sound_add_ticks (staging_size of them).
__attribute__((used)) std::uint32_t* sound_staging(Sound* s) { return s->staging.data(); }

__attribute__((used)) int sound_staging_size() { return static_cast<int>(staging_size); }

/// Takes `count` states from the staging area for ticks first_tick, first_tick + 1, ...
/// Returns 0 when they do not follow on from the ticks already told (they are dropped).
__attribute__((used)) int sound_add_ticks(Sound* s, double first_tick, int count) {
  const auto first = static_cast<std::uint64_t>(first_tick);
  if (first != s->clock.known + 1 || count < 0 || static_cast<std::size_t>(count) > staging_size)
    return 0;
  for (int i = 0; i < count; ++i) s->clock.ring[(first + static_cast<std::uint64_t>(i)) % ring_size] = s->staging[static_cast<std::size_t>(i)];
  s->clock.known += static_cast<std::uint64_t>(count);
  return 1;
}

/// The program has ended at `end_period`: the sound goes on to where the headless export
/// would end it (its last sample before the end, heard latency() samples later) and stops.
__attribute__((used)) void sound_end(Sound* s, double end_period) {
  s->ended = true;
  s->run_samples = s->renderer.samples_before(static_cast<std::uint64_t>(end_period)) + s->renderer.latency();
  s->end_samples = std::max(s->run_samples, s->renderer.position());
}

/// Renders up to `frames` samples into sound_output() from index `at`; returns how many it
/// could.
__attribute__((used)) int sound_render(Sound* s, int frames, int at) {
  if (at < 0 || static_cast<std::size_t>(at) >= quantum_limit) return 0;
  frames = std::min(frames, static_cast<int>(quantum_limit) - at);
  const std::uint64_t position = s->renderer.position();
  const std::uint64_t limit = s->limit();
  const auto n = static_cast<std::size_t>(
      std::min<std::uint64_t>(limit > position ? limit - position : 0,
                              std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(frames, 0)), quantum_limit)));
  if (n > 0) s->renderer.render(s->out.data() + at, n, s->ticks(), nullptr);
  return static_cast<int>(n);
}

/// Samples between two reports of the rendered count to the program's side.
/// `transport`: 0 the shared rings, 1 messages.
__attribute__((used)) int sound_report_samples(int transport) {
  return static_cast<int>(platform::web::report_samples(static_cast<platform::web::Transport>(transport)));
}

__attribute__((used)) float* sound_output(Sound* s) { return s->out.data(); }

__attribute__((used)) double sound_position(Sound* s) { return static_cast<double>(s->renderer.position()); }

__attribute__((used)) int sound_latency(Sound* s) { return static_cast<int>(s->renderer.latency()); }

/// Once ended: the samples of the run's sound, its first latency() before period 0 included.
__attribute__((used)) double sound_run_samples(Sound* s) { return static_cast<double>(s->run_samples); }

/// Whether everything up to the end has been rendered.
__attribute__((used)) int sound_finished(Sound* s) {
  return s->ended && s->renderer.position() >= s->end_samples ? 1 : 0;
}

}  // extern "C"
