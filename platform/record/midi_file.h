// The MIDI file: what sounded as a Standard MIDI File of format 0, for other music tools.
// Each tone is a note on and a note off at the nearest equal-tempered key, its exact pitch
// kept by a pitch bend (the speaker's pitches are whole timer divisors, a few cents off the
// keys); rests are time; the tempo is the heard beat of the run's MusicStrings, if any.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/record/byte_output.h"
#include "platform/record/sound_events.h"

namespace platform::record {

/// Pulses per quarter note. Fine enough that every time in the file lies within half a
/// millisecond of the exact one at the slowest tempo (T32: a beat of 1.931 s, a pulse of
/// 0.503 ms), at any length: each time is rounded from the exact one, never summed.
inline constexpr int midi_pulses_per_quarter = 3840;

/// The file's microseconds per quarter note for a MusicString tempo: its heard beat
/// (beat_periods) rounded; 514,926 at tempo 120.
std::uint32_t midi_tempo(std::uint8_t tempo);

/// The pitch-bend value (0 to 16383, 8192 none, a range of two semitones) and the key
/// (0 to 127) of a divisor; key -1 when the tone lies above the highest MIDI key.
struct MidiPitch {
  int key = -1;
  int bend = 8192;
};
MidiPitch midi_pitch(std::uint16_t divisor);

class MidiError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The MIDI file of a run, written as its events come: a header chunk and one track of
/// delta-timed messages, whose length is written over its place when the run ends. It
/// holds back only what waits for a later event: the last entry until its end is known,
/// and the tones before the run's first tempo (which sets the times of all of them),
/// those past the first few thousand in a temporary file.
class MidiWriter final : public SoundEventSink {
 public:
  /// The one track is named `track_name`.
  MidiWriter(ByteOutput& out, std::string track_name);
  ~MidiWriter() override;
  MidiWriter(const MidiWriter&) = delete;
  MidiWriter& operator=(const MidiWriter&) = delete;

  void add(const SoundEvent& event) override;
  /// The run of `end_periods` is over: writes the rest. Throws MidiError with one line in
  /// plain words when the run is too long for the format, ScratchFileError when a
  /// temporary file fails.
  void finish(std::uint64_t end_periods) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The bytes of the MIDI file of `events`, a run of `end_periods`, in memory.
std::string midi_file(std::span<const SoundEvent> events, std::uint64_t end_periods,
                      const std::string& track_name);

}  // namespace platform::record
