// What the web host's two sides, the program's (web_host.h) and the worklet's
// (worklet_sound.cpp), agree on about the playback clock's reports.
#pragma once

#include <cstdint>

namespace platform::web {

/// How the two sides talk (web_host.js chooses): rings in a SharedArrayBuffer where the page
/// is cross-origin isolated, else messages.
enum class Transport : int { shared_rings = 0, messages = 1 };

/// Samples in one call of the worklet (Web Audio's render quantum).
inline constexpr std::uint64_t quantum_samples = 128;

/// Samples between two of the worklet's reports of how far it has rendered: every quantum.
/// On the rings a report is a few atomic stores; as a message it is one small message, 345
/// a second at 44.1 kHz, the most the messages' way costs (bench/web_pages.sh).
inline constexpr std::uint64_t report_samples(Transport) { return quantum_samples; }

/// Samples of sound the host may run ahead of what the worklet has rendered, for an output
/// that takes `output_samples` at once, `buffers` of them. The output asks for its buffer in
/// one go (headless Chromium: 441 samples every 10 ms at 44.1 kHz, three or four quanta
/// back to back), so every tick of those quanta must have come before it asks: one buffer
/// in whole quanta is the least lead, and then the program's side has until the next
/// buffer to send the ticks that follow. A page whose module shares the main thread with
/// more work (the speaker page draws as it plays) takes more buffers, and the delay from a
/// key to its sound grows by as much. The messages' way takes a buffer more: a report is a
/// task of the receiving thread and waits its turn there; with one buffer KESTRUNE's sound
/// had 4 and 8 gaps in 60 s on a loaded machine even from its worker (two buffers: 0 and
/// 6; bench/README.md).
inline constexpr std::uint64_t lead_samples(Transport transport, std::uint64_t output_samples,
                                            std::uint64_t buffers) {
  const std::uint64_t whole = (output_samples + quantum_samples - 1) / quantum_samples * quantum_samples;
  return (whole < quantum_samples ? quantum_samples : whole) *
         ((buffers < 1 ? 1 : buffers) + (transport == Transport::messages ? 1 : 0));
}

/// Where the sound runs the ticks itself (the shared rings' way), the ticks it may run past
/// the next one before the program sees them (Host::playback_lead_ticks): the output's
/// buffer of about 10 ms (441 to 512 samples), 6 to 7 ticks, and the program's next look
/// at the rings 1 ms later, in whole ticks. A program thread kept from running longer is
/// covered by what the queue holds ahead.
inline constexpr std::uint32_t sound_clock_lead_ticks = 8;

/// The largest lead the host takes, whatever the output says: 100 ms at 48 kHz.
inline constexpr std::uint64_t lead_limit = 4800;

}  // namespace platform::web
