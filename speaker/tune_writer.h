// Writes a timeline of tones and silences as MusicStrings, one call per line, that play it
// back to the playback tick. The language's durations are quantised (a note of length n at
// tempo T lasts floor(96000 / (T n)) music units of 1.5 playback ticks, dots and
// articulation on top), so every note's tempo, length, dots and articulation are chosen
// for its exact length in ticks, with legato notes of the same pitch where one cannot hold
// it, rests for silences, and each boundary placed on the tick nearest its own time: the
// error never adds up, however long the piece.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/record/byte_output.h"
#include "platform/record/sound_events.h"
#include "speaker/player.h"

namespace speaker {

/// A time on the playback clock: whole playback ticks since the start of the run and a
/// fraction of one, in 1/2^32 of a tick.
struct Moment {
  std::uint64_t tick = 0;
  std::uint32_t fraction = 0;
  friend bool operator==(const Moment&, const Moment&) = default;
};

/// A moment as a number of ticks, for figures.
inline double ticks_of(const Moment& moment) {
  return static_cast<double>(moment.tick) + static_cast<double>(moment.fraction) / 4294967296.0;
}

class TuneWriter {
 public:
  /// `line` receives each line as it is complete, without a line end.
  explicit TuneWriter(std::function<void(std::string_view)> line);
  ~TuneWriter();
  TuneWriter(const TuneWriter&) = delete;
  TuneWriter& operator=(const TuneWriter&) = delete;

  /// Hands each line on as its notes instead of its text: `notes` receives what the line
  /// would write, note by note, and no text is made (comments are still text). For a tune
  /// played straight away that no one reads.
  void give_notes(std::function<void(std::span<const PlannedNote>)> notes);

  /// A comment line ("# TEXT"), before the first note.
  void comment(std::string_view text);

  /// The tempo (32 to 255) the notes from here are best written at: the piece's own beat.
  void prefer_tempo(std::uint8_t tempo);

  /// The next note begins a line of its own (a bar, a phrase).
  void break_line();

  /// A tone of note number `note` (1 to 84) from `start` to `end`; notes come in order of
  /// time and never overlap. The first entry of a run sounds at tick 1, so nothing starts
  /// before it.
  void note(Moment start, Moment end, int note);

  /// Ends the piece at `end` (the silence after the last note is written as rests) and
  /// writes the last line.
  void finish(Moment end);

  /// The largest distance, in playback ticks, between a written boundary (a note's start
  /// or end) and its time as given.
  double worst_error() const;

  /// Notes whose start or end could not be placed within one tick of their time (a
  /// silence or a note shorter than the language can write, between two others).
  std::uint64_t moved_notes() const;

  /// Notes written so far.
  std::uint64_t notes() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

/// What sounded, as a tune file: a recorder of a run's events that writes its tones back
/// as MusicStrings, at the tempi they were played at, one call a line, as the run goes.
class SoundedTune final : public platform::record::SoundEventSink {
 public:
  explicit SoundedTune(platform::record::ByteOutput& out);
  ~SoundedTune() override;
  void add(const platform::record::SoundEvent& event) override;
  void finish(std::uint64_t end_periods) override;

 private:
  void close();

  platform::record::ByteOutput& out_;
  TuneWriter writer_;
  bool open_ = false;  // a tone is sounding: from start_, to end_ so far
  std::uint64_t start_ = 0, end_ = 0;
  std::uint16_t divisor_ = 0;
  std::uint8_t tempo_ = 0;
  std::uint64_t in_line_ = 0;
  std::uint64_t last_stop_ = 0;
  bool stopped_last_ = false;
};

/// The fewest playback ticks a tone can last, and a rest: what the language's shortest
/// note at its fastest tempo sounds (T255, length 64: 5 music units) with the articulation
/// that shortens it most.
inline constexpr std::uint64_t shortest_tone_ticks = 4;
inline constexpr std::uint64_t shortest_rest_ticks = 7;

}  // namespace speaker
