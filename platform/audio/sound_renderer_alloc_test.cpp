// The renderer runs in the audio callback: once built, rendering must not allocate. Every
// allocation of this test binary passes through the counting operator new below.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "platform/audio/sound_renderer.h"
#include "tests/support/scripted_clock.h"

namespace {
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
}  // namespace

// GCC takes free() in a replaced operator delete for a mismatch; here it is the pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace platform::audio {
namespace {

struct Listener final : TickObserver {
  std::uint64_t ticks = 0;
  void on_tick(std::uint64_t, const TickOutput&) override { ++ticks; }
};

TEST(SoundRendererRealTime, RenderingAllocatesNothing) {
  for (const Transducer model : transducers) {
    // Rate 0 here: ticks only.
    for (const std::uint32_t rate : {0u, 22'050u, 44'100u, 48'000u, 96'000u}) {
      std::vector<ScriptedEntry> entries;
      for (int i = 0; i < 300; ++i) {
        entries.push_back({static_cast<std::uint16_t>(i % 5 == 0 ? 18 : 37 + (i * 997) % 32000),
                           static_cast<std::uint16_t>(1 + i % 9)});
      }
      ScriptedClock clock(entries, 2);
      const auto made = rate == 0 ? std::make_unique<SoundRenderer>(TicksOnly{})
                                  : std::make_unique<SoundRenderer>(rate, default_volume, model);
      SoundRenderer& renderer = *made;
      Listener listener;
      std::vector<float> buffer(4096);
      counting = true;
      allocations = 0;
      for (std::size_t n : {1u, 7u, 255u, 256u, 257u, 512u, 4096u}) {
        for (int repeat = 0; repeat < 20; ++repeat) renderer.render(buffer.data(), n, &clock, &listener);
      }
      counting = false;
      EXPECT_EQ(allocations, 0u) << rate << " Hz, " << transducer_name(model);
      EXPECT_GT(listener.ticks, 0u);
    }
  }
}

}  // namespace
}  // namespace platform::audio
