// The piano roll: what sounded, drawn as an SVG page. Time runs across at a fixed scale,
// pitch upward on a keyboard named as the music language names notes ("O2 C"), each tone
// a bar from its start to its end, rests in a strip of their own below, the tempo's beats
// and the speaker's switch-offs as lines. A long run wraps into systems, stacked onto A4
// pages that break between systems, so it reads the same on a screen and on paper.
//
// It is drawn in two passes over the events: the first (PianoRollSummary) finds the
// keyboard's range and the counts the header names, the second lays out and writes the
// systems one after another, so that neither holds more than a system's worth of a run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/record/byte_output.h"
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

/// The first pass: what the drawing must know before its first system.
class PianoRollSummary {
 public:
  /// The next event of the run, in order of ticks.
  void add(const SoundEvent& event);

 private:
  friend struct PianoRollDrawing;
  HearingStream hearing_;
  std::uint64_t last_tick_ = 0;
  bool any_event_ = false;
  std::uint64_t tones_ = 0, rests_ = 0, stops_ = 0;
  double low_ = 1e9, high_ = -1e9;
  std::vector<std::uint8_t> tempi_;  // the first five tempi, in the order they came
  std::uint64_t spans_counted_ = 0;
  void count();
};

/// Where the drawing's pages go, a system at a time: an SVG document of the page's size
/// (210 x 297 mm) that shows the drawing's window onto it with only that system in it,
/// the first of each page (`new_page`) with the page's white ground, and on the first page
/// the header. Drawn one over the other, they are the page.
using PageOut = std::function<void(std::string_view svg, bool new_page)>;

/// The second pass: the piano roll of a run of `end_periods` timer periods, titled
/// `title`, from `summary` and the run's events once more, in the same order. Each system
/// is a group of class "system" whose origin is its start on the top of its keyboard, with
/// data-from and data-to (its seconds) and data-height (millimetres down to the foot of
/// its rest strip). It is written as soon as every event it shows has come.
class PianoRollPass {
 public:
  /// The drawing as one SVG document, appended to `out` in pieces of some 64 KiB.
  PianoRollPass(const PianoRollSummary& summary, std::uint64_t end_periods, std::string_view title,
                ByteOutput& out);
  /// The drawing as its A4 pages, a system at a time.
  PianoRollPass(const PianoRollSummary& summary, std::uint64_t end_periods, std::string_view title,
                PageOut page);
  ~PianoRollPass();
  PianoRollPass(const PianoRollPass&) = delete;
  PianoRollPass& operator=(const PianoRollPass&) = delete;

  void add(const SoundEvent& event);
  /// Writes the rest.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The piano roll of `events` as one whole SVG document in memory.
std::string piano_roll_svg(std::span<const SoundEvent> events, std::uint64_t end_periods,
                           std::string_view title);

/// The piano roll of a run still going, for a page that shows it as it sounds: it takes the
/// run's events as they come and draws, at any moment, the system that holds the end so
/// far, exactly as the whole drawing of the run up to then draws its last system (its
/// keyboard, its times), under the header with the counts so far. It keeps only what that
/// system shows, so a drawing costs that system, however long the run has been.
class PianoRollLive {
 public:
  /// The next event of the run, in order of ticks.
  void add(const SoundEvent& event);
  /// The header and the last system of the drawing of the run up to `end_periods` (not
  /// before the last event added), as one SVG document.
  std::string last_system_svg(std::uint64_t end_periods, std::string_view title);

 private:
  PianoRollSummary summary_;
  HearingStream hearing_;  // the second pass's, less what ended before the last system drawn
};

}  // namespace platform::record
