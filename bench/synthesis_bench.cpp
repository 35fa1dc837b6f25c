// How fast the renderer makes sound, and what a device callback costs. "load_pct" is the
// share of one core that rendering in real time takes: render time over sound time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "platform/audio/transducer.h"
#include "platform/audio/sound_renderer.h"
#include "tests/support/scripted_clock.h"

using namespace platform;
using namespace platform::audio;

namespace {

// One device buffer of 512 frames at range(1) Hz per iteration, on a steady tone of divisor
// range(0) (0: silence; 37: the most edges there can be), through `model`.
void callback_load(benchmark::State& state, Transducer model) {
  const auto divisor = static_cast<std::uint16_t>(state.range(0));
  const auto rate = static_cast<std::uint32_t>(state.range(1));
  std::vector<ScriptedEntry> entries;
  if (divisor != 0) entries.assign(2000, {divisor, 65'535});
  ScriptedClock clock(entries, 1);
  SoundRenderer renderer(rate, default_volume, model);
  std::vector<float> buffer(512);
  double busy = 0.0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    renderer.render(buffer.data(), buffer.size(), &clock, nullptr);
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    frames += buffer.size();
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["load_pct"] = 100.0 * busy / (static_cast<double>(frames) / rate);
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}

// The ideal speaker's callback. 44.1 kHz takes a longer step.
void device_callback(benchmark::State& state) { callback_load(state, Transducer::ideal); }
BENCHMARK(device_callback)
    ->ArgsProduct({{0, 37, 60, 151, 298, 2711, 32248}, {48'000}})
    ->ArgsProduct({{37, 298}, {44'100, 96'000}});

// The same callback with a speaker model, range(2): 1 cone, 2 piezo. Its load_pct less the
// ideal one's (above, same divisor and rate) is what the model adds to the callback.
void device_callback_model(benchmark::State& state) {
  callback_load(state, transducers[static_cast<std::size_t>(state.range(2))]);
}
BENCHMARK(device_callback_model)->ArgsProduct({{0, 298, 2711}, {44'100, 48'000, 96'000}, {1, 2}});

// The model alone: one device buffer of 512 samples through its sections. load_pct is its
// share of one core in real time, the whole of what it adds to the callback.
void model_filter(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  TransducerFilter filter(transducers[static_cast<std::size_t>(state.range(1))], rate);
  std::vector<double> buffer(512);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = (i / 40) % 2 ? 0.9 : -0.9;
  std::vector<double> block(buffer.size());
  double busy = 0.0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    block = buffer;
    const auto start = std::chrono::steady_clock::now();
    filter.process(block.data(), static_cast<int>(block.size()));
    busy += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    frames += block.size();
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["load_pct"] = 100.0 * busy / (static_cast<double>(frames) / rate);
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}
BENCHMARK(model_filter)->ArgsProduct({{44'100, 48'000, 96'000, 192'000}, {1, 2}});

// A waltz-like stream: a new note every 20 ticks across the range, 10 s per iteration.
void tune_render(benchmark::State& state) {
  std::vector<ScriptedEntry> entries;
  for (int i = 0; i < 100'000; ++i) {
    entries.push_back({static_cast<std::uint16_t>(i % 4 == 3 ? 36 : 500 + (i * 7919) % 12000), 20});
  }
  ScriptedClock clock(entries, 1);
  SoundRenderer renderer(48'000, default_volume);
  std::vector<float> buffer(480'000);
  for (auto _ : state) {
    renderer.render(buffer.data(), buffer.size(), &clock, nullptr);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 480'000);
}
BENCHMARK(tune_render)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
