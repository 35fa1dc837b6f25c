// The MIDI file, written by hand: a format-0 file is a header chunk and one track chunk of
// messages, each after its delta time. Two parts meet here: the layout, which turns what
// was heard into messages at exact times and their pulses (MidiLayout), and the writing,
// which puts those into the chunks (MidiTrack).
#include "platform/record/midi_file.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "platform/record/scratch_file.h"

namespace platform::record {

namespace {

__extension__ typedef __int128 wide;

constexpr std::uint32_t default_tempo = 500'000;  // the format's own, when a file names none
constexpr unsigned char velocity = 100;
constexpr unsigned char release_velocity = 64;
// Largest delta time the format can write (four bytes of seven bits).
constexpr std::int64_t longest_delta = 0x0FFF'FFFF;
// The track's length sits after "MThd", its six bytes, and "MTrk".
constexpr std::uint64_t track_length_at = 18;

constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

[[noreturn]] void too_long() {
  throw MidiError("the run is too long for a MIDI file (a silence of over nine hours, "
                  "or over three days in all)");
}

// ---- the writing ----------------------------------------------------------------------

// The header chunk and the one track: messages at pulses that never go back, each written
// after its delta time, and at the end the end-of-track message and the track's length.
class MidiTrack {
 public:
  explicit MidiTrack(ByteOutput& out) : out_(out) {
    // Format 0, one track, the pulses per quarter note; then the track's chunk, its length
    // written over when it is known.
    const char header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                           static_cast<char>(midi_pulses_per_quarter >> 8),
                           static_cast<char>(midi_pulses_per_quarter & 0xFF),
                           'M', 'T', 'r', 'k', 0, 0, 0, 0};
    out_.append(std::string_view(header, sizeof header));
  }

  void message(std::int64_t pulse, std::string_view bytes) {
    if (pulse > std::numeric_limits<int>::max() || pulse - last_ > longest_delta) too_long();
    char buffer[16];
    std::size_t n = delta_time(pulse - last_, buffer);
    last_ = pulse;
    std::string_view all(buffer, n);
    if (bytes.size() <= sizeof buffer - n) {
      for (char c : bytes) buffer[n++] = c;
      all = std::string_view(buffer, n);
      add(all);
    } else {
      add(all);
      add(bytes);
    }
  }

  std::int64_t last() const { return last_; }

  void end(std::int64_t pulse) {
    message(std::max(last_, pulse), std::string_view("\xFF\x2F\x00", 3));
    if (length_ > std::numeric_limits<std::uint32_t>::max()) too_long();
    const char length[] = {static_cast<char>(length_ >> 24), static_cast<char>(length_ >> 16 & 0xFF),
                           static_cast<char>(length_ >> 8 & 0xFF), static_cast<char>(length_ & 0xFF)};
    out_.overwrite(track_length_at, std::string_view(length, sizeof length));
  }

  // A number in the format's variable length: seven bits a byte, the first byte the
  // highest, every byte but the last with its top bit set.
  static std::size_t delta_time(std::int64_t value, char* to) {
    char reversed[5];
    std::size_t n = 0;
    auto v = static_cast<std::uint64_t>(value);
    do {
      reversed[n++] = static_cast<char>(v & 0x7F);
      v >>= 7;
    } while (v != 0);
    for (std::size_t i = 0; i < n; ++i) {
      to[i] = static_cast<char>(reversed[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
    }
    return n;
  }

 private:
  void add(std::string_view bytes) {
    out_.append(bytes);
    length_ += bytes.size();
  }

  ByteOutput& out_;
  std::int64_t last_ = 0;
  std::uint64_t length_ = 0;  // the track's bytes so far
};

// ---- the layout -----------------------------------------------------------------------

// Pulses of the file for exact times, through its tempo changes. Every time is rounded
// from the exact time on its own, so no error adds up however long the run.
class PulseClock {
 public:
  explicit PulseClock(std::uint32_t tempo) : tempo_(tempo) {}

  // The pulse nearest to `periods` (never before the last tempo change).
  std::int64_t pulse(std::uint64_t periods) const {
    // Exact and file times in units of a microsecond over the pulses per quarter.
    const wide exact = wide{periods} * 1'000'000 * midi_pulses_per_quarter;
    const wide num = exact - origin_ * wide{timer_hz};
    const wide den = wide{tempo_} * wide{timer_hz};
    wide off = (2 * num + den) / (2 * den);
    if (2 * num + den < 0) off = 0;
    return at_ + static_cast<std::int64_t>(off);
  }
  void change(std::int64_t at_pulse, std::uint32_t tempo) {
    origin_ += wide{at_pulse - at_} * tempo_;
    at_ = at_pulse;
    tempo_ = tempo;
  }

 private:
  std::int64_t at_ = 0;  // the pulse of the last change
  wide origin_ = 0;      // its file time
  std::uint32_t tempo_;
};

std::string tempo_message(std::uint32_t tempo) {
  return {'\xFF', '\x51', '\x03', static_cast<char>(tempo >> 16), static_cast<char>(tempo >> 8 & 0xFF),
          static_cast<char>(tempo & 0xFF)};
}

// What was heard as the track's messages, in order of time: the track's name, its tempo
// and instrument at the start, then for each tone its pitch bend (when it changes), note
// on and note off, and a tempo change where an entry at another tempo begins. At one time
// a note off comes first, then a tempo change, a bend and a note on.
class MidiLayout {
 public:
  // `tempo` is the first tempo heard, if any.
  MidiLayout(ByteOutput& out, const std::string& track_name, std::optional<std::uint32_t> tempo)
      : track_(out), tempo_(tempo.value_or(default_tempo)), clock_(tempo_) {
    char length[5];
    const std::size_t n = MidiTrack::delta_time(static_cast<std::int64_t>(track_name.size()), length);
    track_.message(0, "\xFF\x03" + std::string(length, n) + track_name);
    if (tempo) track_.message(0, tempo_message(*tempo));
    // General MIDI's square-wave lead, the nearest to the speaker, and a bend range of two
    // semitones (registered parameter 0, then the null parameter).
    track_.message(0, std::string_view("\xC0\x50", 2));
    for (const auto& [controller, value] :
         {std::pair{101, 0}, {100, 0}, {6, 2}, {38, 0}, {101, 127}, {100, 127}}) {
      const char bytes[] = {'\xB0', static_cast<char>(controller), static_cast<char>(value)};
      track_.message(0, std::string_view(bytes, sizeof bytes));
    }
  }

  // The run's end: no note off after it.
  void set_end(std::uint64_t end_periods) { end_periods_ = end_periods; }

  void add(const HeardEvent& heard) {
    const SoundEvent& e = heard.event;
    if (e.kind == SoundEvent::Kind::stop) return;
    const std::uint64_t start = e.tick * playback_tick_periods;
    MidiPitch pitch;  // key -1: no tone to write
    if (e.kind == SoundEvent::Kind::note && e.divisor >= lowest_heard_divisor) pitch = midi_pitch(e.divisor);
    const auto key = static_cast<char>(pitch.key);
    const std::uint64_t end = std::min(heard.end * playback_tick_periods, end_periods_);
    const char off[] = {'\x80', key, static_cast<char>(release_velocity)};
    // A tone cut to nothing by the run's end: its note off comes first, as at any time.
    if (pitch.key >= 0 && end == start) timed(end, std::string_view(off, 3));
    if (e.tempo != 0) {
      const std::uint32_t t = midi_tempo(e.tempo);
      if (t != tempo_) {
        tempo_ = t;
        timed(start, tempo_message(t));
        clock_.change(track_.last(), t);
      }
    }
    if (pitch.key < 0) return;  // a rest, a gap, or above the keys a MIDI file can name
    if (pitch.bend != bend_) {
      bend_ = pitch.bend;
      const char bend[] = {'\xE0', static_cast<char>(bend_ & 0x7F), static_cast<char>(bend_ >> 7)};
      timed(start, std::string_view(bend, 3));
    }
    const char on[] = {'\x90', key, static_cast<char>(velocity)};
    timed(start, std::string_view(on, 3));
    if (end != start) timed(end, std::string_view(off, 3));
  }

  void finish() { track_.end(clock_.pulse(end_periods_)); }

 private:
  void timed(std::uint64_t periods, std::string_view bytes) { track_.message(clock_.pulse(periods), bytes); }

  MidiTrack track_;
  std::uint32_t tempo_;
  PulseClock clock_;
  int bend_ = 8192;
  std::uint64_t end_periods_ = never;
};

}  // namespace

struct MidiWriter::Impl {
  Impl(ByteOutput& out, std::string name) : out(out), track_name(std::move(name)) {}

  // What the layout takes once the first tempo is known; until then it is put aside.
  void take(const HeardEvent& heard) {
    if (layout) {
      layout->add(heard);
      return;
    }
    if (heard.event.kind == SoundEvent::Kind::stop) return;
    if (heard.event.tempo == 0) {
      before_tempo.push_back(heard);
      return;
    }
    start(midi_tempo(heard.event.tempo));
    layout->add(heard);
  }

  void start(std::optional<std::uint32_t> tempo) {
    layout.emplace(out, track_name, tempo);
    if (end_periods) layout->set_end(*end_periods);
    before_tempo.for_each([this](const HeardEvent& heard) { layout->add(heard); });
    before_tempo.clear();
  }

  ByteOutput& out;
  std::string track_name;
  EntryEnds ends;
  std::uint64_t last_tick = 0;
  ScratchRecords<HeardEvent> before_tempo;
  std::optional<MidiLayout> layout;
  std::optional<std::uint64_t> end_periods;
  std::exception_ptr failed;  // what went wrong in an add, thrown by finish
};

MidiWriter::MidiWriter(ByteOutput& out, std::string track_name)
    : impl_(std::make_unique<Impl>(out, std::move(track_name))) {}

MidiWriter::~MidiWriter() = default;

void MidiWriter::add(const SoundEvent& event) {
  Impl& s = *impl_;
  if (s.failed) return;
  try {
    s.last_tick = event.tick;
    HeardEvent done;
    if (s.ends.add(event, done)) s.take(done);
  } catch (...) {
    s.failed = std::current_exception();
  }
}

void MidiWriter::finish(std::uint64_t run_end_periods) {
  Impl& s = *impl_;
  if (s.failed) std::rethrow_exception(s.failed);
  // A switch-off at the tick after the end, as a run that ends while a tone sounds
  // records it, ends the file there.
  const std::uint64_t end_periods = std::max(run_end_periods, s.last_tick * playback_tick_periods);
  s.end_periods = end_periods;
  if (s.layout) s.layout->set_end(end_periods);
  HeardEvent done;
  if (s.ends.finish(end_periods / playback_tick_periods + 1, done)) s.take(done);
  if (!s.layout) s.start(std::nullopt);
  s.layout->finish();
}

std::string midi_file(std::span<const SoundEvent> events, std::uint64_t end_periods,
                      const std::string& track_name) {
  StringOutput out;
  MidiWriter writer(out, track_name);
  for (const SoundEvent& e : events) writer.add(e);
  writer.finish(end_periods);
  return std::move(out.bytes);
}

}  // namespace platform::record
