// What sounded: the speaker's events as the playback clock makes them, handed one by one
// to the recorders that write them out (the tone trace, the piano roll, the MIDI file),
// so no recorder needs the whole run in memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/record/byte_output.h"

namespace platform::record {

/// One thing the speaker did at a playback-tick boundary: an entry began to sound, or the
/// speaker went off.
struct SoundEvent {
  enum class Kind : std::uint8_t { note, gap, stop };
  std::uint64_t tick = 0;  // the boundary at period tick * 2048
  Kind kind = Kind::note;
  std::uint16_t divisor = 0;  // note and gap
  std::uint16_t length = 0;   // note and gap: playback ticks
  std::uint8_t tempo = 0;     // the MusicString tempo it was written at; 0: none
  friend bool operator==(const SoundEvent&, const SoundEvent&) = default;
};

/// Who takes what sounded as it happens. `add` comes for each event in order of time
/// (ticks never go back); `finish` once at the end, with the run's end in timer periods
/// (the last event may lie a tick past it: a switch-off at the tick after the end). A
/// recorder writes as it goes and keeps at most a few events; one that fails keeps its
/// error for `finish` to throw, so the run itself goes on to its end.
class SoundEventSink {
 public:
  virtual ~SoundEventSink() = default;
  virtual void add(const SoundEvent& event) = 0;
  virtual void finish(std::uint64_t end_periods) = 0;
};

/// The events kept in memory: for a page that redraws what has sounded so far, and for
/// tests. Never for a run of unbounded length.
struct SoundEventList final : SoundEventSink {
  std::vector<SoundEvent> events;
  std::uint64_t end_periods = 0;
  void add(const SoundEvent& event) override { events.push_back(event); }
  void finish(std::uint64_t end) override { end_periods = end; }
};

/// Hands `sink` what playback tick `tick` did (nothing, an entry's start, a switch-off).
void record_tick(SoundEventSink& sink, std::uint64_t tick, const TickOutput& out);

/// The tone trace: `TICK<TAB>note|gap<TAB>DIVISOR<TAB>LENGTH` for an entry's start,
/// `TICK<TAB>stop` for a switch-off, one line each, written as the events come.
class TraceWriter final : public SoundEventSink {
 public:
  explicit TraceWriter(ByteOutput& out) : out_(out) {}
  void add(const SoundEvent& event) override;
  void finish(std::uint64_t) override {}

 private:
  ByteOutput& out_;
};

/// The whole trace of `events` as one text.
std::string format_trace(std::span<const SoundEvent> events);

/// Divisors below this sound above hearing, over 20 kHz (1193180 / 60 is 19,886 Hz): the
/// queue's silence (18), frequency 32767's 36, and the highest frequencies sound_tone takes.
/// What sounded counts them as rests.
inline constexpr std::uint16_t lowest_heard_divisor = 60;

/// The pitch of a divisor as a MIDI key number with a fraction: 69 is 440 Hz, and the
/// language's note number n lies at 35 + n.
double key_of_divisor(std::uint16_t divisor);

/// A stretch of what was heard, from its start to its end in playback ticks.
struct Heard {
  enum class Kind : std::uint8_t { tone, rest };
  Kind kind = Kind::tone;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint16_t divisor = 0;  // a tone's
};

/// An event as it was heard: an entry from its start to where it ended, which is where it
/// ran out, where the next event came (a stop, or an entry begun at once after one), or
/// at the run's end; a stop at its tick (`end` = `event.tick`).
struct HeardEvent {
  SoundEvent event;
  std::uint64_t end = 0;  // playback ticks
};

/// Events in, heard events out, each as soon as its end is known: it holds back only the
/// last entry, whose end waits for the event after it or the run's end. An entry heard for
/// no time (a stop came at its own tick) is left out.
class EntryEnds {
 public:
  /// Takes the next event; returns whether the one before it is done, into `done`.
  bool add(const SoundEvent& event, HeardEvent& done) {
    const bool had = held_;
    if (had) done = {last_, std::min(last_.tick + last_.length, event.tick)};
    last_ = event;
    held_ = true;
    return had && heard(done);
  }
  /// The run ends before tick `end_tick`: returns whether a last event is done, into `done`.
  bool finish(std::uint64_t end_tick, HeardEvent& done) {
    if (!held_) return false;
    held_ = false;
    done = {last_, std::min(last_.tick + last_.length, end_tick)};
    return heard(done);
  }

 private:
  static bool heard(HeardEvent& e) {
    if (e.event.kind == SoundEvent::Kind::stop) e.end = e.event.tick;
    return e.event.kind == SoundEvent::Kind::stop || e.end > e.event.tick;
  }
  SoundEvent last_;
  bool held_ = false;
};

/// A stretch of entries written at one tempo, back to back with no stop between them:
/// its beats (quarter notes) fall every beat_periods(tempo) from `start`.
struct TempoSpan {
  std::uint64_t start = 0;  // playback ticks
  std::uint64_t end = 0;
  std::uint8_t tempo = 0;
};

/// The heard length of a quarter note at `tempo`: floor(24000 / tempo) music units of
/// 3,072 periods (a music unit is 1.5 playback ticks). 200 units, 514.9 ms, at tempo 120.
std::uint64_t beat_periods(std::uint8_t tempo);

/// What a run sounded, read from its events: tones and rests (note entries, a rest when
/// above hearing; gaps are the articulation's silence between them and are left out), the speaker's switch-offs, and
/// the stretches of a tempo. An entry ends where it runs out, where the next event comes
/// (a stop, or an entry begun at once after one), or at `end_tick`, the run's end.
struct Hearing {
  std::vector<Heard> heard;
  std::vector<std::uint64_t> stops;
  std::vector<TempoSpan> tempi;
};
Hearing hear(std::span<const SoundEvent> events, std::uint64_t end_tick);

/// What hear() finds, found one event at a time for a recorder that streams: each heard
/// event is appended here as soon as its end is known; the recorder takes what it needs
/// and lets it go. The last tempo stretch may still grow: it is `open`, not yet among
/// `tempi`.
class HearingStream {
 public:
  void add(const SoundEvent& event);
  /// The run ends before tick `end_tick`, as hear() takes it.
  void finish(std::uint64_t end_tick);

  std::deque<Heard> heard;
  std::deque<std::uint64_t> stops;
  std::deque<TempoSpan> tempi;
  std::optional<TempoSpan> open;
  std::uint64_t opened = 0;  // stretches begun so far

 private:
  void take(const HeardEvent& done);
  EntryEnds ends_;
};

/// The end of a run of `end_periods` as its events have it: the end itself, or the last
/// event when that came later (a switch-off at the tick after the end, as a run that ends
/// while a tone sounds records it).
std::uint64_t heard_end_periods(std::span<const SoundEvent> events, std::uint64_t end_periods);

/// Seconds of `periods` of the timer clock.
inline double seconds_of(std::uint64_t periods) {
  return static_cast<double>(periods) / static_cast<double>(timer_hz);
}

}  // namespace platform::record
