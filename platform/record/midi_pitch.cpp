/*
 * Converts tempos to microseconds per quarter note and timer divisors to the nearest key plus a
 * bend.
 */
#include "platform/record/midi_file.h"

#include <algorithm>
#include <cmath>

namespace platform::record {

namespace {

__extension__ typedef __int128 wide;

}  // namespace

std::uint32_t midi_tempo(std::uint8_t tempo) {
  // Adding half of timer_hz first makes the truncating division round to nearest.
  return static_cast<std::uint32_t>(
      (wide{beat_periods(tempo)} * 1'000'000 + timer_hz / 2) / timer_hz);
}

MidiPitch midi_pitch(std::uint16_t divisor) {
  const double exact = key_of_divisor(divisor);
  const long key = std::lround(exact);
  if (key > 127 || key < 0) return {};
  // Two semitones each way over 8,192 steps.
  const long bend = 8192 + std::lround((exact - static_cast<double>(key)) * 4096.0);
  // An exact key of 60.25 gives key 60, bend 9216; rounding leaves at most half a key, so bends
  // stay within 6144 to 10240.
  return {static_cast<int>(key), static_cast<int>(std::clamp(bend, 0L, 16383L))};
}

}  // namespace platform::record
