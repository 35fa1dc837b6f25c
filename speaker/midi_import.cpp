#include "speaker/midi_import.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/quote.h"
#include "platform/host.h"
#include "speaker/tune_writer.h"

namespace speaker {
namespace {

using platform::record::MidiEvent;
using platform::record::MidiHeader;

__extension__ typedef unsigned __int128 wide;

constexpr std::uint32_t default_tempo = 500'000;  // the format's own, until a file sets one
constexpr int drum_channel = 9;                   // channel 10, counted from 0
// The language's note n is MIDI key 35 + n, and its notes run from 1 to 84.
constexpr int key_of_note_one = 36;
constexpr int highest_note = 84;
// The longest tune a file may make: a day. Longer, and one note of a file cut oddly could
// ask for a tune file of gigabytes.
constexpr std::uint64_t longest_tune_ticks = 24ull * 3600 * platform::timer_hz / platform::playback_tick_periods;
// Events between two looks at the signals.
constexpr std::uint64_t events_between_checks = 4096;
// Without bars (SMPTE time, or no time signature that makes sense), a line every so many
// notes.
constexpr std::uint64_t notes_per_phrase = 8;

// The file's pulses as moments of the playback clock, through its tempo changes; each
// moment is worked out exactly from the start, so no rounding adds up.
class FileClock {
 public:
  explicit FileClock(const MidiHeader& h) : header_(h), multiplier_(multiplier()), denominator_(denominator()) {
    // The first pulse past `longest_tune_ticks`, as a bound on what at() divides, so that
    // the check of each event's time needs no division: at(p).tick > L exactly when the
    // numerator reaches (L + 1) times the denominator, a product of the whole numbers the
    // numerator multiplies by the timer's rate, rounded up.
    const wide limit = wide{longest_tune_ticks + 1} * denominator_;
    past_day_ = (limit + multiplier_ - 1) / multiplier_;
    find_past_day();
  }

  /// Whether `pulse` lies past the longest tune: one comparison, with the first pulse
  /// past it worked out when the tempo changes.
  bool past_day(std::uint64_t pulse) const { return pulse >= first_past_day_; }

  void set_tempo(std::uint64_t pulse, std::uint32_t tempo) {
    sum_ += wide{pulse - changed_at_} * tempo_;
    changed_at_ = pulse;
    tempo_ = tempo;
    find_past_day();
  }

  Moment at(std::uint64_t pulse) const {
    const wide num = scaled(pulse) * multiplier_, den = denominator_;
    // The whole ticks by a division of 64 bits where the numbers fit, as they most often do.
    std::uint64_t whole = 0;
    wide rest = 0;
    if (num >> 64 == 0 && den >> 64 == 0) {
      whole = static_cast<std::uint64_t>(num) / static_cast<std::uint64_t>(den);
      rest = static_cast<std::uint64_t>(num) % static_cast<std::uint64_t>(den);
    } else {
      const wide w = num / den;
      whole = static_cast<std::uint64_t>(w);
      rest = num - w * den;
    }
    return Moment{whole, static_cast<std::uint32_t>((rest << 32) / den)};
  }

 private:
  // The time of a pulse is scaled(pulse) * multiplier() / denominator() ticks.
  // With pulses per quarter: microseconds times pulses per quarter, then periods, then
  // ticks. SMPTE: frames of 1/24, 1/25, 1/29.97 or 1/30 s.
  wide scaled(std::uint64_t pulse) const {
    return header_.pulses_per_quarter > 0 ? sum_ + wide{pulse - changed_at_} * tempo_ : wide{pulse};
  }
  std::uint64_t multiplier() const {
    if (header_.pulses_per_quarter > 0) return platform::timer_hz;
    return std::uint64_t{platform::timer_hz} * (header_.frames_per_second == 29 ? 1'001 : 1);
  }
  wide denominator() const {
    if (header_.pulses_per_quarter > 0) {
      return wide{static_cast<std::uint64_t>(header_.pulses_per_quarter)} * 1'000'000 * platform::playback_tick_periods;
    }
    const std::uint64_t frames_num = header_.frames_per_second == 29 ? 30'000 : header_.frames_per_second;
    return wide{frames_num} * static_cast<std::uint64_t>(header_.pulses_per_frame) * platform::playback_tick_periods;
  }

  // The first pulse whose scaled() reaches past_day_ at the tempo now in force (pulses
  // before changed_at_ were checked at the tempi before).
  void find_past_day() {
    const std::uint64_t never = ~std::uint64_t{0};
    if (header_.pulses_per_quarter == 0) {
      first_past_day_ = past_day_ > wide{never} ? never : static_cast<std::uint64_t>(past_day_);
      return;
    }
    if (sum_ >= past_day_) {
      first_past_day_ = changed_at_;
      return;
    }
    const wide steps = (past_day_ - sum_ + tempo_ - 1) / tempo_;
    first_past_day_ = steps > wide{never - changed_at_} ? never : changed_at_ + static_cast<std::uint64_t>(steps);
  }

  const MidiHeader& header_;
  // A time is scaled(pulse) * multiplier_ / denominator_ ticks: both worked out once.
  const std::uint64_t multiplier_;
  const wide denominator_;
  std::uint64_t first_past_day_ = 0;
  std::uint64_t changed_at_ = 0;
  std::uint32_t tempo_ = default_tempo;
  wide sum_ = 0;  // microseconds times pulses per quarter, up to changed_at_
  wide past_day_ = 0;
};

// The language's tempo whose beat is nearest a quarter note of `tempo` microseconds: a
// beat of floor(24000 / T) music units of 3,072 periods.
std::uint8_t language_tempo(std::uint32_t tempo) {
  int best = 120;
  double best_distance = 1e300;
  for (int t = 32; t <= 255; ++t) {
    const double beat = static_cast<double>(24'000 / t) * 3'072 * 1e6 / static_cast<double>(platform::timer_hz);
    const double d = std::abs(beat - tempo);
    if (d < best_distance) {
      best_distance = d;
      best = t;
    }
  }
  return static_cast<std::uint8_t>(best);
}

// The tick nearest a moment, as std::llround(ticks_of(m)) gives it (halves up), without
// a call: what is left past the whole ticks of the double is exact.
long long nearest_tick(const Moment& m) {
  const double t = ticks_of(m);
  const auto whole = static_cast<long long>(t);
  return whole + (t - static_cast<double>(whole) >= 0.5 ? 1 : 0);
}

// A note the voice keeps, its key already the language's note number.
struct KeptNote {
  Moment start, end;
  int note = 0;
  std::uint8_t tempo = 120;
  std::uint64_t line = 0;  // the bar (or phrase) it starts in
  std::span<const int> chord;  // the notes that started with it, lowest first (arpeggio)
};

// The voice: at each moment the highest note starting there, on the channels and track
// kept, sounding until its own end or until a higher one starts. A key struck again before
// it is released begins its note again; note offs end its strikes in the order they were
// struck, so the note sounds until the last strike held is released, as a synthesizer's
// voices of one key sound on until all are released. The tracks of a file play onto its
// channels: a key is a key of a channel, whichever track strikes or releases it.
template <typename Keep>
class Voice {
 public:
  Voice(const MidiHeader& header, const ImportOptions& options, ImportCounts& counts, Keep keep)
      : header_(header), options_(options), counts_(counts), clock_(header), keep_(std::move(keep)) {
    // A track number below 1 names none (a track is counted from 1): 65,536 is no index.
    if (options_.track) track_kept_ = *options_.track >= 1 ? *options_.track - 1 : 65'536;
    if (options_.channel) {
      const int c = *options_.channel - 1;
      channels_kept_ = c >= 0 && c < 16 ? static_cast<std::uint16_t>(1u << c) : 0;
    } else {
      channels_kept_ = static_cast<std::uint16_t>(0xFFFFu & ~(1u << drum_channel));
    }
  }

  void event(const MidiEvent& e) {
    if (e.pulse != pulse_) {
      settle();
      if (clock_.past_day(e.pulse)) {
        throw platform::record::MidiFileError("its time runs past 24 hours", e.offset);
      }
    }
    pulse_ = e.pulse;
    // Notes first: nearly every event is one.
    if (e.kind == MidiEvent::Kind::note_off) {
      if (kept(e)) offs_.push_back(key_of(e));
      return;
    }
    switch (e.kind) {
      case MidiEvent::Kind::tempo:
        clock_.set_tempo(e.pulse, e.tempo);
        if (e.tempo != tempo_) {
          tempo_ = e.tempo;
          language_tempo_ = language_tempo(e.tempo);
          ++counts_.tempo_changes;
        }
        break;
      case MidiEvent::Kind::time_signature:
        set_bar(e.pulse, e.numerator, e.denominator_power);
        break;
      case MidiEvent::Kind::end_of_track:
        break;
      case MidiEvent::Kind::note_on:
        ++counts_.notes_in_file;
        if (kept(e)) {
          ons_.push_back(key_of(e));
        } else {
          ++counts_.left_out;
          if (!options_.channel && e.channel == drum_channel && (!options_.track || e.track + 1 == *options_.track)) {
            ++counts_.drums_left_out;
          }
        }
        break;
      case MidiEvent::Kind::note_off:
        break;
    }
  }

  // The end of the file: a note still sounding ends there.
  Moment finish() {
    settle();
    if (sounding_) end_at(pulse_);
    return clock_.at(pulse_);
  }

 private:
  bool kept(const MidiEvent& e) const {
    return (track_kept_ < 0 || e.track == track_kept_) && (channels_kept_ >> e.channel & 1) != 0;
  }

  void set_bar(std::uint64_t pulse, int numerator, int power) {
    if (header_.pulses_per_quarter == 0) return;
    const std::uint64_t bar = line_of(pulse);
    const bool on_a_bar = bar_pulses_ == 0 || (pulse - bar_from_) % bar_pulses_ == 0;
    bars_before_ = bar + (on_a_bar ? 0 : 1);
    bar_from_ = pulse;
    bar_pulses_ = std::max<std::uint64_t>(
        1, std::uint64_t{static_cast<unsigned>(numerator)} * static_cast<unsigned>(header_.pulses_per_quarter) * 4 >> power);
  }

  std::uint64_t line_of(std::uint64_t pulse) const {
    if (bar_pulses_ == 0) return phrase_;
    return bars_before_ + (pulse - bar_from_) / bar_pulses_;
  }

  // A key of a channel, as one number: the channel << 7 | the key.
  static std::uint16_t key_of(const MidiEvent& e) { return static_cast<std::uint16_t>(e.channel << 7 | e.key); }

  // What happened at the moment now over: ends first, then the highest start.
  void settle() {
    // Every event of the moment is at pulse_.
    for (const std::uint16_t off : offs_) {
      // The strike it releases; the sounding note ends with its key's last (or at a
      // release of a key never struck).
      std::uint64_t& held = held_[off];
      if (held > 0) --held;
      if (held == 0 && sounding_ && off == current_) end_at(pulse_);
    }
    offs_.clear();
    if (ons_.empty()) return;
    for (const std::uint16_t on : ons_) ++held_[on];
    // The highest key; of equal keys on several channels, the first struck.
    const auto top = std::max_element(ons_.begin(), ons_.end(),
                                      [](std::uint16_t a, std::uint16_t b) { return (a & 0x7F) < (b & 0x7F); });
    const bool same = sounding_ && *top == current_;
    if (sounding_ && ((*top & 0x7F) > (current_ & 0x7F) || same)) {
      if (!same) ++counts_.cut;
      end_at(pulse_);
    }
    if (sounding_) {
      counts_.under_melody += ons_.size();
    } else {
      counts_.under_melody += ons_.size() - 1;
      sounding_ = true;
      current_ = *top;
      current_pulse_ = pulse_;
      start_ = clock_.at(pulse_);
      start_tempo_ = language_tempo_;
      chord_.clear();
      if (options_.arpeggio) {
        for (const std::uint16_t on : ons_) chord_.push_back(on & 0x7F);
        std::sort(chord_.begin(), chord_.end());
        chord_.erase(std::unique(chord_.begin(), chord_.end()), chord_.end());
      }
    }
    ons_.clear();
  }

  int note_of(int key) {
    int n = key - key_of_note_one + 1;
    if (n < 1) {
      while (n < 1) n += 12;
      ++counts_.moved_up;
    } else if (n > highest_note) {
      while (n > highest_note) n -= 12;
      ++counts_.moved_down;
    }
    return n;
  }

  void end_at(std::uint64_t pulse) {
    sounding_ = false;
    KeptNote k;
    k.start = start_;
    k.end = clock_.at(pulse);
    // Each boundary may be written up to a tick from its time: a note is too short only when
    // the ticks nearest its start and end are closer than a tone can last (a file's times,
    // rounded to its pulses, fall a little either side of the ticks a tune played at).
    if (nearest_tick(k.end) - nearest_tick(k.start) < static_cast<long long>(shortest_tone_ticks)) {
      ++counts_.too_short;
      return;
    }
    ++counts_.kept;
    k.note = note_of(current_ & 0x7F);
    kept_chord_.clear();
    for (const int key : chord_) {
      int n = key - key_of_note_one + 1;
      while (n < 1) n += 12;
      while (n > highest_note) n -= 12;
      kept_chord_.push_back(n);
    }
    k.chord = kept_chord_;
    k.tempo = start_tempo_;
    k.line = line_of(current_pulse_);
    if (bar_pulses_ == 0 && counts_.kept % notes_per_phrase == 0) ++phrase_;
    keep_(k);
  }

  const MidiHeader& header_;
  const ImportOptions& options_;
  ImportCounts& counts_;
  // The options as kept() asks them, once an event: the track (from 0; -1, every one) and
  // the channels, a bit each.
  int track_kept_ = -1;
  std::uint16_t channels_kept_ = 0;
  FileClock clock_;
  Keep keep_;  // called with each note kept
  std::uint64_t pulse_ = 0;  // of the events now read: they come in order of time
  std::uint32_t tempo_ = default_tempo;
  std::vector<std::uint16_t> ons_, offs_;  // keys struck and released at the moment now being read
  std::array<std::uint64_t, 16 * 128> held_{};  // strikes not yet released, by channel and key
  bool sounding_ = false;
  std::uint16_t current_ = 0;  // the key sounding, as key_of() gives it
  std::uint64_t current_pulse_ = 0;
  Moment start_;
  std::uint8_t language_tempo_ = language_tempo(default_tempo);
  std::uint8_t start_tempo_ = language_tempo(default_tempo);
  std::vector<int> chord_;
  std::vector<int> kept_chord_;  // the chord's notes of the note last kept, as KeptNote shows them
  // Bars: from the last time signature on, `bar_pulses_` pulses each (0: none yet).
  std::uint64_t bar_from_ = 0;
  std::uint64_t bar_pulses_ = 0;
  std::uint64_t bars_before_ = 0;
  std::uint64_t phrase_ = 0;
};

// The file's name for a comment: as given, or quoted as messages show it when it holds a
// line end, a control character or bytes that are no UTF-8, which would break the tune's
// lines or its text.
std::string shown_name(const std::string& name) {
  std::string quoted = common::quoted(name, true);
  return quoted.compare(1, quoted.size() - 2, name) == 0 ? name : quoted;
}

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string options_problem(const ImportOptions& options, const MidiHeader& header) {
  if (!options.track || *options.track <= header.tracks) return {};
  return "there is no track " + std::to_string(*options.track) + ": the file has " +
         plural(static_cast<std::uint64_t>(header.tracks), "track", "tracks");
}

MidiImport::MidiImport(platform::record::ByteSource& source, std::string name, ImportOptions options,
                       std::function<void()> check)
    : source_(source), name_(std::move(name)), options_(options), check_(std::move(check)) {}

namespace {

// Reads every event of the file into `voice`, looking at the signals as it goes.
template <typename Keep>
Moment read_through(platform::record::MidiReader& reader, Voice<Keep>& voice, const std::function<void()>& check) {
  std::uint64_t n = 0;
  while (const MidiEvent* e = reader.next()) {
    if (++n % events_between_checks == 0 && check) check();
    voice.event(*e);
  }
  return voice.finish();
}

}  // namespace

void MidiImport::survey() {
  platform::record::MidiReader reader(source_, check_);
  header_ = reader.header();
  if (const std::string problem = options_problem(options_, header_); !problem.empty()) throw NothingToImport(problem);
  counts_ = {};
  Voice voice(header_, options_, counts_, [](const KeptNote&) {});
  counts_.length_ticks = read_through(reader, voice, check_).tick;
  surveyed_ = true;
  check_counts();
}

void MidiImport::check_counts() const {
  if (counts_.kept > 0) return;
  std::string where;
  if (options_.track) where += " in track " + std::to_string(*options_.track);
  if (options_.channel) where += " on channel " + std::to_string(*options_.channel);
  if (counts_.notes_in_file == 0) {
    throw NothingToImport("no notes in any of its " + std::to_string(source_.size()) + " bytes");
  }
  if (counts_.notes_in_file == counts_.left_out) {
    // A track of drums alone is not empty: --channel=10 plays it.
    throw NothingToImport("no notes" + where +
                          (counts_.drums_left_out > 0 ? " but on channel 10, the drums (--channel=10 keeps them)" : ""));
  }
  throw NothingToImport("no note" + where + " lasts long enough to play (" + std::to_string(shortest_tone_ticks) +
                        " playback ticks or more)");
}

void MidiImport::write_comments(TuneWriter& writer) const {
  const ImportCounts& c = counts_;
  std::string head = "from " + shown_name(name_) + ": a MIDI file of format " + std::to_string(header_.format) + ", " +
                     plural(static_cast<std::uint64_t>(header_.tracks), "track", "tracks") + ", ";
  head += header_.pulses_per_quarter > 0
              ? std::to_string(header_.pulses_per_quarter) + " pulses a quarter note"
              : "SMPTE time at " + std::to_string(header_.frames_per_second) + " frames a second";
  writer.comment(head);
  std::string kept = "the voice: ";
  if (options_.track || options_.channel) {
    if (options_.track) kept += "track " + std::to_string(*options_.track);
    if (options_.track && options_.channel) kept += ", ";
    if (options_.channel) kept += "channel " + std::to_string(*options_.channel);
    kept += ", the highest note starting at each moment";
  } else {
    kept += "the melody, the highest note starting at each moment on every channel but 10 (drums)";
  }
  writer.comment(kept);
  writer.comment(options_.arpeggio ? "chords: their notes cycled, lowest first, at the shortest length"
                                   : "chords: their top note");
  writer.comment("kept: " + plural(c.kept, "note", "notes") + " of " + std::to_string(c.notes_in_file) +
                 (c.cut > 0 ? ", " + std::to_string(c.cut) + " of them ended early where a higher note started" : ""));
  std::vector<std::string> dropped;
  if (c.under_melody > 0) dropped.push_back(std::to_string(c.under_melody) + " under the voice");
  if (c.left_out > 0) {
    dropped.push_back(std::to_string(c.left_out) +
                      (options_.track || options_.channel ? " on other tracks or channels" : " on the drums"));
  }
  if (c.too_short > 0) {
    dropped.push_back(std::to_string(c.too_short) + " shorter than the shortest tone (" +
                      std::to_string(shortest_tone_ticks) + " playback ticks)");
  }
  if (!dropped.empty()) {
    std::string text = "dropped:";
    for (std::size_t i = 0; i < dropped.size(); ++i) text += (i == 0 ? " " : ", ") + dropped[i];
    writer.comment(text);
  }
  if (c.moved_up > 0 || c.moved_down > 0) {
    std::string text = "moved by octaves into the range N1-N84 (MIDI keys 36-119):";
    if (c.moved_up > 0) text += " " + std::to_string(c.moved_up) + " up";
    if (c.moved_up > 0 && c.moved_down > 0) text += ",";
    if (c.moved_down > 0) text += " " + std::to_string(c.moved_down) + " down";
    writer.comment(text);
  }
  if (c.tempo_changes > 1) writer.comment(plural(c.tempo_changes, "tempo", "tempi") + ", each a T");
}

void MidiImport::write(const std::function<void(std::string_view)>& line) { write(line, {}); }

void MidiImport::write(const std::function<void(std::string_view)>& line,
                       const std::function<void(std::span<const PlannedNote>)>& notes) {
  TuneWriter writer(line);
  if (notes) writer.give_notes(notes);
  platform::record::MidiReader reader(source_, check_);
  if (!surveyed_) {
    header_ = reader.header();
    if (const std::string problem = options_problem(options_, header_); !problem.empty()) throw NothingToImport(problem);
  }
  if (surveyed_) write_comments(writer);
  ImportCounts again;
  std::uint64_t line_now = 0;
  bool first = true;
  Voice voice(header_, options_, again, [&](const KeptNote& k) {
    if (!first && k.line != line_now) writer.break_line();
    first = false;
    line_now = k.line;
    writer.prefer_tempo(k.tempo);
    if (k.chord.size() < 2) {
      writer.note(k.start, k.end, k.note);
      return;
    }
    // The chord's notes in turn, each as long as the shortest tone a legato note holds.
    const double from = ticks_of(k.start), to = ticks_of(k.end);
    const double piece = static_cast<double>(shortest_rest_ticks);
    std::size_t i = 0;
    for (double at = from; at < to; ++i) {
      const double next = to - at < 2 * piece ? to : at + piece;
      auto moment = [](double t) {
        const double whole = std::floor(t);
        return Moment{static_cast<std::uint64_t>(whole), static_cast<std::uint32_t>((t - whole) * 4294967296.0)};
      };
      writer.note(moment(at), next == to ? k.end : moment(next), k.chord[i % k.chord.size()]);
      at = next;
    }
  });
  const Moment end = read_through(reader, voice, check_);
  if (!surveyed_) {
    counts_ = again;
    counts_.length_ticks = end.tick;
    check_counts();
  }
  writer.finish(end);
  worst_error_ = writer.worst_error();
  if (writer.moved_notes() > 0) {
    line("# " + plural(writer.moved_notes(), "note", "notes") +
         " could not start or end within a playback tick of the file's time (a note or a silence "
         "shorter than the language writes between two others)");
  }
}

std::string import_midi_text(std::span<const unsigned char> bytes, const std::string& name,
                             const ImportOptions& options) {
  platform::record::MemorySource source(bytes);
  MidiImport import(source, name, options, {});
  import.survey();
  std::string text;
  import.write([&text](std::string_view line) {
    text += line;
    text += '\n';
  });
  return text;
}

}  // namespace speaker
