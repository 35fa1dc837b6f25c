// How an exported sound file ends, the same for the headless export and the speaker page's
// WAV: with the sound up to the run's end, then, with the speaker put to rest at the next
// playback tick (where the trace has it stop), for as long as the step back to rest and
// the speaker model's ring-out are still heard. A run that ends on a sounding note so ends
// without a click; one that ends in silence ends exactly at its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/audio/sound_renderer.h"
#include "platform/host.h"

namespace platform::audio {

/// Output below this (-60 dB of full scale) counts as died away.
inline constexpr float ring_out_floor = 0.001f;

/// The clock after a run: the speaker goes to rest at its next tick and stays so.
class RestingClock final : public PlaybackClock {
 public:
  void playback_tick(std::uint64_t tick, TickOutput& out) noexcept override;
};

/// Renders the rest of an export on `renderer`, whose clock ran the run up to its end at
/// `end_period`, and hands `write` the file's samples from `written` on (file sample n is
/// the renderer's n + latency()): up to the last sample before the end, then, on a
/// RestingClock, on while the output is at or above ring_out_floor, ending with the first
/// sample below it. The ring-out is taken as over after 20 ms below the floor and never
/// goes on past 5 s (the DC blocker alone takes 0.55 s from full swing to the floor).
void render_export_end(SoundRenderer& renderer, std::uint64_t end_period, std::uint64_t written,
                       const std::function<void(const float*, std::size_t)>& write);

}  // namespace platform::audio
