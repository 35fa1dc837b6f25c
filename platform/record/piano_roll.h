// The piano roll: what sounded, drawn as an SVG page. Time runs across at a fixed scale,
// pitch upward on a keyboard named as the music language names notes ("O2 C"), each tone
// a bar from its start to its end, rests in a strip of their own below, the tempo's beats
// and the speaker's switch-offs as lines. A long run wraps into systems, stacked onto A4
// pages that break between systems, so it reads the same on a screen and on paper.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/record/sound_events.h"

namespace platform::record {

/// The drawing's scale and page, in millimetres (the SVG's user unit).
struct PianoRollLayout {
  static constexpr double page_width = 210;   // A4
  static constexpr double page_height = 297;
  static constexpr double margin = 10;
  static constexpr double keys_width = 15;    // the keyboard's labels, left of each system
  static constexpr double mm_per_second = 25;
  static constexpr double system_seconds = 7;  // a full system: 175 mm of time
};

/// "O2 C" for MIDI key 60 (the language's note 25): octave and note name, sharps as "#".
std::string key_name(int key);

/// The piano roll of `events`, a run of `end_periods` timer periods, as a whole SVG
/// document titled `title`. Each system is a group of class "system" whose origin is its
/// start on the top of its keyboard, with data-from and data-to (its seconds) and
/// data-height (millimetres down to the foot of its rest strip).
std::string piano_roll_svg(std::span<const SoundEvent> events, std::uint64_t end_periods,
                           std::string_view title);

}  // namespace platform::record
