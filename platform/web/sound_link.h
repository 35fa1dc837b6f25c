// What the web host's two sides, the program's (web_host.h) and the worklet's
// (worklet_sound.cpp), agree on about the playback clock's reports.
#pragma once

#include <cstdint>

namespace platform::web {

/// Samples between two of the worklet's reports of how far it has rendered.
inline constexpr std::uint64_t report_samples = 1024;

/// Samples of sound the host may run ahead of what the worklet has rendered: three of the
/// worklet's reports apart, so the main thread may answer late by two of them before the
/// sound waits. (A report every 512 samples doubled the messages on the audio thread and
/// its CPU: 4.0 % of a core against 3.0 %.)
inline constexpr std::uint64_t lead_samples = 3 * report_samples;

}  // namespace platform::web
