#include "platform/audio/export_end.h"

#include <cmath>
#include <vector>

namespace platform::audio {

namespace {

constexpr std::uint32_t quiet_stretch_per_second = 50;  // 20 ms below the floor: died away
constexpr std::uint32_t longest_ring_out_seconds = 5;

}  // namespace

void RestingClock::playback_tick(std::uint64_t, TickOutput& out) noexcept {
  out.switched_off = out.speaker_on;
  out.speaker_on = false;
}

void render_export_end(SoundRenderer& renderer, std::uint64_t end_period, std::uint64_t written,
                       const std::function<void(const float*, std::size_t)>& write) {
  RestingClock rest;
  const std::uint64_t latency = renderer.latency();
  const std::uint64_t length = renderer.samples_before(end_period);
  const std::size_t quiet = renderer.rate_hz() / quiet_stretch_per_second;
  const std::size_t longest = static_cast<std::size_t>(renderer.rate_hz()) * longest_ring_out_seconds;
  std::vector<float> samples(4096);
  std::vector<float> run;   // what still belongs to the run itself
  std::vector<float> tail;  // past its end
  std::size_t heard = 0;    // the tail's samples up to the last one at or above the floor
  while (tail.size() < longest && tail.size() - heard < quiet) {
    const std::uint64_t first = renderer.position();
    renderer.render(samples.data(), samples.size(), &rest, nullptr);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::uint64_t at = first + i;  // the renderer's sample; the file's is at - latency
      if (at < latency + written) continue;
      if (at - latency < length) {
        run.push_back(samples[i]);
        continue;
      }
      tail.push_back(samples[i]);
      if (std::fabs(samples[i]) >= ring_out_floor) heard = tail.size();
    }
    if (!run.empty()) {
      write(run.data(), run.size());
      written += run.size();
      run.clear();
    }
  }
  // With the first sample below the floor after the last one at or above it.
  const std::size_t kept = heard == 0 ? 0 : heard + 1;
  if (kept > 0) write(tail.data(), kept);
}

}  // namespace platform::audio
