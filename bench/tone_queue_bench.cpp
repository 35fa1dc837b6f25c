// What the tone queue costs: one playback tick on the clock's side (run about 582.6 times a
// second by whoever renders the sound), one entry on the program's side, and one note of a
// music string from text to queue entries.
#include <benchmark/benchmark.h>

#include "platform/headless/headless_host.h"
#include "services/keyboard.h"
#include "services/music.h"
#include "services/tone_queue.h"

namespace {

struct Services {
  platform::headless::HeadlessHost host{platform::headless::HeadlessConfig{}};
  services::Keyboard keyboard{host, false};
  services::ToneQueue queue{host, keyboard};
};

// A tick with nothing queued: what the clock costs between tunes.
void tick_idle(benchmark::State& state) {
  Services s;
  platform::TickOutput out;
  std::uint64_t tick = 0;
  for (auto _ : state) {
    s.queue.playback_tick(++tick, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(tick_idle);

// Entries of one tick, so every tick takes a new entry: the clock's most expensive tick,
// plus the program queueing the entry it takes.
void queue_and_tick(benchmark::State& state) {
  Services s;
  platform::TickOutput out;
  std::uint64_t tick = 0;
  s.queue.start_playback();
  for (int i = 0; i < 20; ++i) s.queue.queue_entry(services::EntryKind::note, 1, 440);
  for (auto _ : state) {
    s.queue.queue_entry(services::EntryKind::note, 1, 440);
    s.queue.start_playback();
    s.queue.playback_tick(++tick, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(queue_and_tick);

// One note of the music box, "L 16n 25", parsed and queued (background mode, so no waits),
// then dropped by a stop that the clock takes at its next tick.
void music_box_note(benchmark::State& state) {
  Services s;
  services::MusicPlayer music(s.queue, s.keyboard);
  music.play_music("MB");
  platform::TickOutput out;
  std::uint64_t tick = 0;
  for (auto _ : state) {
    music.play_music("L 16n 25");
    s.queue.stop_sound();
    s.queue.playback_tick(++tick, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(music_box_note);

}  // namespace

BENCHMARK_MAIN();
