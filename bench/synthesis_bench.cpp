// How fast the renderer makes sound, and what a device callback costs. "load_pct" is the
// share of one core that rendering in real time takes: render time over sound time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "platform/audio/renderer.h"
#include "platform/audio/scripted_clock.h"

using namespace platform;
using namespace platform::audio;

namespace {

// One device buffer of 512 frames at 48 kHz per iteration, on a steady tone of divisor
// range(0) (0: silence; 37: the most edges there can be).
void device_callback(benchmark::State& state) {
  const auto divisor = static_cast<std::uint16_t>(state.range(0));
  std::vector<ScriptedEntry> entries;
  if (divisor != 0) entries.assign(2000, {divisor, 65'535});
  ScriptedClock clock(entries, 1);
  Renderer renderer(48'000, default_volume);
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
  state.counters["load_pct"] = 100.0 * busy / (static_cast<double>(frames) / 48'000.0);
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}
BENCHMARK(device_callback)->Arg(0)->Arg(37)->Arg(60)->Arg(151)->Arg(298)->Arg(2711)->Arg(32248);

// A waltz-like stream: a new note every 20 ticks across the range, 10 s per iteration.
void tune_render(benchmark::State& state) {
  std::vector<ScriptedEntry> entries;
  for (int i = 0; i < 100'000; ++i) {
    entries.push_back({static_cast<std::uint16_t>(i % 4 == 3 ? 36 : 500 + (i * 7919) % 12000), 20});
  }
  ScriptedClock clock(entries, 1);
  Renderer renderer(48'000, default_volume);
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
