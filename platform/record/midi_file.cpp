// The MIDI file through libsmf, built as the MIDI writer module: only a run that writes a
// MIDI file loads libsmf and GLib.
#include "platform/record/midi_file.h"
#include "platform/record/midi_module.h"

#include <smf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/output_file.h"

namespace platform::record {

namespace {

__extension__ typedef __int128 wide;

constexpr std::uint32_t default_tempo = 500'000;  // the format's own, when a file names none
constexpr int velocity = 100;
// Largest delta time the format can write (four bytes of seven bits).
constexpr std::int64_t longest_delta = 0x0FFF'FFFF;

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

struct Timed {
  std::uint64_t periods = 0;
  int order = 0;  // at one time: note off, tempo, bend, note on
  std::vector<unsigned char> bytes;
  std::uint32_t tempo = 0;  // a tempo change's
};

// libsmf says what went wrong through GLib's log, to standard error by default. While it
// writes for us its words are kept here instead, for our own one line.
class LibraryWords {
 public:
  LibraryWords() {
    id_ = g_log_set_handler("libsmf", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK),
                            &LibraryWords::keep, this);
  }
  ~LibraryWords() { g_log_remove_handler("libsmf", id_); }
  LibraryWords(const LibraryWords&) = delete;
  LibraryWords& operator=(const LibraryWords&) = delete;

  // The reason of the last complaint, "no space left on device", or a general one.
  std::string reason() const {
    std::string r = last_;
    if (const std::size_t at = r.rfind("failed: "); at != std::string::npos) r = r.substr(at + 8);
    if (r.empty()) return "the MIDI file library could not write it";
    r[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(r[0])));
    return r;
  }

 private:
  static void keep(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
    static_cast<LibraryWords*>(self)->last_ = message != nullptr ? message : "";
  }
  guint id_ = 0;
  std::string last_;
};

struct ClosedAtEnd {
  int fd;
  ~ClosedAtEnd() { ::close(fd); }
};

struct SmfDelete {
  void operator()(smf_t* smf) const { smf_delete(smf); }
};

std::string write_midi_file(std::span<const SoundEvent> events, std::uint64_t run_end_periods,
                      const std::string& track_name) {
  const std::uint64_t end_periods = heard_end_periods(events, run_end_periods);
  const std::uint64_t end_tick = end_periods / playback_tick_periods;
  const Hearing h = hear(events, end_tick + 1);
  auto periods = [](std::uint64_t tick) { return tick * playback_tick_periods; };

  std::vector<Timed> timed;
  int bend = 8192;
  for (const Heard& heard : h.heard) {
    if (heard.kind != Heard::Kind::tone) continue;
    const MidiPitch pitch = midi_pitch(heard.divisor);
    if (pitch.key < 0) continue;  // above the keys a MIDI file can name
    const auto key = static_cast<unsigned char>(pitch.key);
    if (pitch.bend != bend) {
      bend = pitch.bend;
      timed.push_back({periods(heard.start), 2,
                       {0xE0, static_cast<unsigned char>(bend & 0x7F),
                        static_cast<unsigned char>(bend >> 7)}});
    }
    timed.push_back({periods(heard.start), 3, {0x90, key, velocity}});
    timed.push_back({std::min(periods(heard.end), end_periods), 0, {0x80, key, 64}});
  }
  const std::uint32_t first_tempo = h.tempi.empty() ? default_tempo : midi_tempo(h.tempi[0].tempo);
  std::uint32_t tempo = first_tempo;
  for (const TempoSpan& span : h.tempi) {
    const std::uint32_t t = midi_tempo(span.tempo);
    if (t == tempo) continue;
    tempo = t;
    timed.push_back({periods(span.start), 1,
                     {0xFF, 0x51, 0x03, static_cast<unsigned char>(t >> 16),
                      static_cast<unsigned char>(t >> 8 & 0xFF), static_cast<unsigned char>(t & 0xFF)},
                     t});
  }
  std::stable_sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
    return a.periods != b.periods ? a.periods < b.periods : a.order < b.order;
  });

  LibraryWords words;
  const std::unique_ptr<smf_t, SmfDelete> smf(smf_new());
  if (!smf || smf_set_format(smf.get(), 0) != 0 ||
      smf_set_ppqn(smf.get(), midi_pulses_per_quarter) != 0) {
    throw MidiError(words.reason());
  }
  smf_track_t* track = smf_track_new();
  if (track == nullptr) throw MidiError(words.reason());
  smf_add_track(smf.get(), track);
  std::int64_t last = 0;
  auto add = [&](std::int64_t pulse, smf_event_t* event) {
    if (event == nullptr) throw MidiError(words.reason());
    if (pulse > std::numeric_limits<int>::max() || pulse - last > longest_delta) {
      smf_event_delete(event);
      throw MidiError("the run is too long for a MIDI file (a silence of over nine hours, "
                      "or over three days in all)");
    }
    last = pulse;
    smf_track_add_event_pulses(track, event, static_cast<int>(pulse));
  };
  auto meta = [](std::initializer_list<unsigned char> list) {
    std::vector<unsigned char> v(list);
    return smf_event_new_from_pointer(v.data(), static_cast<int>(v.size()));
  };

  add(0, smf_event_new_textual(0x03, track_name.c_str()));
  if (!h.tempi.empty()) {
    add(0, meta({0xFF, 0x51, 0x03, static_cast<unsigned char>(first_tempo >> 16),
                  static_cast<unsigned char>(first_tempo >> 8 & 0xFF),
                  static_cast<unsigned char>(first_tempo & 0xFF)}));
  }
  // General MIDI's square-wave lead, the nearest to the speaker, and a bend range of two
  // semitones (registered parameter 0, then the null parameter).
  add(0, smf_event_new_from_bytes(0xC0, 80, -1));
  for (const auto& [controller, value] :
       {std::pair{101, 0}, {100, 0}, {6, 2}, {38, 0}, {101, 127}, {100, 127}}) {
    add(0, smf_event_new_from_bytes(0xB0, controller, value));
  }
  PulseClock clock(first_tempo);
  for (Timed& t : timed) {
    const std::int64_t pulse = clock.pulse(t.periods);
    add(pulse, smf_event_new_from_pointer(t.bytes.data(), static_cast<int>(t.bytes.size())));
    if (t.tempo != 0) clock.change(pulse, t.tempo);
  }
  const std::int64_t end = std::max(last, clock.pulse(end_periods));
  if (end > std::numeric_limits<int>::max() || end - last > longest_delta) {
    throw MidiError("the run is too long for a MIDI file (a silence of over nine hours, "
                    "or over three days in all)");
  }
  if (smf_track_add_eot_pulses(track, static_cast<int>(end)) != 0) throw MidiError(words.reason());
  // The library saves only to a named file: an anonymous one in memory, read back, so that
  // the bytes go out by the same rules as every other output.
  const int fd = ::memfd_create("midi", MFD_CLOEXEC);
  if (fd < 0) throw MidiError(error_text(errno));
  const ClosedAtEnd held{fd};
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  if (smf_save(smf.get(), name.c_str()) != 0) throw MidiError(words.reason());
  std::string bytes;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw MidiError(error_text(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return bytes;
}

constexpr MidiModule table{module_interface, &write_midi_file};

}  // namespace

}  // namespace platform::record

extern "C" [[gnu::visibility("default")]] const platform::record::MidiModule* music_midi_writer_module() {
  return &platform::record::table;
}
