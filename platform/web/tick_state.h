// One playback tick's speaker state as the program's side hands it to the sound's side (the
// worklet, or the page's own export of a run): one 32-bit word, so that a tick costs four
// bytes in a ring, a message or a run's record.
#pragma once

#include <cstdint>

#include "platform/host.h"

namespace platform::web {

/// Bits 0-15 the divisor, bit 16 the speaker on, bit 17 an entry started.
inline std::uint32_t tick_state(const TickOutput& out) {
  return static_cast<std::uint32_t>(out.divisor) | (out.speaker_on ? 1u << 16 : 0u) |
         (out.entry_started ? 1u << 17 : 0u);
}

/// Sets what the renderer reads of a tick from its state word.
inline void apply_tick_state(std::uint32_t state, TickOutput& out) {
  out.divisor = static_cast<std::uint16_t>(state & 0xFFFF);
  out.speaker_on = (state & (1u << 16)) != 0;
  out.entry_started = (state & (1u << 17)) != 0;
}

}  // namespace platform::web
