// Wall time for the real-time outputs (the device and the silent sink).
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/host.h"

namespace platform::audio {

/// Wall time of `periods` timer periods, exact to the nanosecond at any length of run.
inline std::chrono::nanoseconds periods_to_ns(std::uint64_t periods) {
  constexpr std::uint64_t ns_per_s = 1'000'000'000;
  return std::chrono::nanoseconds(periods / timer_hz * ns_per_s +
                                  periods % timer_hz * ns_per_s / timer_hz);
}

/// When now() lags behind a deadline that should have passed, callers poll this often.
inline constexpr std::chrono::nanoseconds late_poll = std::chrono::milliseconds(1);

}  // namespace platform::audio
