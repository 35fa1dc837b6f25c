#include "services/music.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <optional>

#include "common/quote.h"
#include "common/utf8.h"
#include "services/values.h"

namespace services {
namespace {

/// C, C sharp, ... B of octave 6: equal temperament for A = 7,040 Hz, in whole hertz.
constexpr std::array<int, 12> octave6_hz = {4186, 4435, 4699, 4978, 5274, 5588,
                                            5920, 6272, 6645, 7040, 7459, 7902};
/// Semitones of the letters A to G within their octave.
constexpr std::array<int, 7> letter_semitone = {9, 11, 0, 2, 4, 5, 7};

/// 96,000 music units (of 1/400 second) are four minutes: a whole note at tempo T lasts
/// 4 * 60 * 400 / T units.
constexpr long units_per_four_minutes = 96'000;

constexpr int lowest_octave = 0;
constexpr int highest_octave = 6;
constexpr int highest_note = 84;
constexpr int longest_length = 64;
constexpr int lowest_tempo = 32;
constexpr int highest_tempo = 255;
/// Runs of digits saturate here: far above every range, so no run can overflow.
constexpr long number_ceiling = 1'000'000;
/// "X" texts nested deeper than this are error 7.
constexpr int deepest_nesting = 5;
/// A call may read commands for hours without queuing a note ("X" texts of texts that
/// sound nothing): the host is asked whether the run must end after this many commands,
/// a fraction of a millisecond of reading.
constexpr unsigned commands_between_checks = 1024;

constexpr int end_of_text = -1;

int upper(char c) {
  return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : static_cast<unsigned char>(c);
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

/// Frequency of semitone 0..11 in octave 0..6: the octave-6 entry halved (6 - octave)
/// times, the halves of the last step rounded up.
int pitch_frequency(int octave, int semitone) {
  const int shift = highest_octave - octave;
  const int hz = octave6_hz[static_cast<std::size_t>(semitone)];
  if (shift == 0) return hz;
  return (hz + (1 << (shift - 1))) >> shift;
}

}  // namespace

long note_units(std::uint8_t tempo, long length, int dots) {
  const long whole = units_per_four_minutes / (long{tempo} * length);
  long total = whole;
  long added = whole / 2;
  for (int i = 0; i < dots && added > 0; ++i) {
    total += added;
    added /= 2;
  }
  return total;
}

ArticulatedUnits articulate(long units, MusicState::Articulation articulation) {
  ArticulatedUnits parts{units, 0};
  switch (articulation) {
    case MusicState::Articulation::normal:
      parts = {7 * units / 8, units / 8};
      break;
    case MusicState::Articulation::staccato:
      parts = {3 * units / 4, units / 4};
      break;
    case MusicState::Articulation::legato:
      break;
  }
  if (parts.sounding == 0) parts.sounding = 1;
  return parts;
}

int note_number_frequency(int note) {
  assert(note >= 1 && note <= highest_note && "note numbers run from 1 to 84");
  return pitch_frequency((note - 1) / 12, (note - 1) % 12);
}

MusicPlayer::MusicPlayer(ToneQueue& queue, Keyboard& keyboard)
    : queue_(queue), keyboard_(keyboard) {}

/// One play_music call: the reading position in the text and in the "X" texts it names.
class MusicPlayer::Performance {
 public:
  Performance(MusicPlayer& player, std::string_view text, const MusicVariables* variables,
              const CallSite& site)
      : player_(player), state_(player.state_), variables_(variables), site_(site) {
    frames_[0] = Frame{text, 0, 0, {}};
  }

  void run() {
    for (unsigned count = 1;; ++count) {
      if (count % commands_between_checks == 0) player_.queue_.check_ending();
      if (peek() == end_of_text) {
        if (depth_ == 0) break;
        --depth_;  // an "X" text is done: go on after the reference
        continue;
      }
      const int depth = depth_;
      Frame& reading = frames_[static_cast<std::size_t>(depth)];
      reading.command_start = reading.position;
      if (command()) continue;
      // The queue is full: read the command again once the clock has made room. The
      // tone-queued flag keeps a sounding entry already in from going in twice.
      assert(depth_ == depth && "only note commands meet a full queue");
      reading.position = reading.command_start;
      player_.keyboard_.check_events(site_);
      player_.queue_.start_playback();
      player_.queue_.wait_for_room();
    }
    player_.keyboard_.check_events(site_);
    if (queued_note_) player_.queue_.start_playback();
    player_.queue_.foreground_wait(site_);
  }

 private:
  struct Frame {
    std::string_view text;
    std::size_t position = 0;
    std::size_t command_start = 0;
    std::string_view name;  // of the variable whose text this is; empty for the call's own
  };

  /// How much of the text a fault covers: the command read so far, or that and the
  /// character now at the reading position (the one that is wrong).
  enum class Mark : std::uint8_t { so_far, with_next };

  static bool is_blank(char c) { return c == ' ' || c == '\t'; }

  [[noreturn]] void fail(int number, std::string reason, Mark mark = Mark::so_far) {
    const Frame& outer = frames_[0];
    MusicFault fault;
    fault.command_start = outer.command_start;
    std::size_t end = outer.position;
    if (depth_ == 0 && mark == Mark::with_next && end < outer.text.size()) ++end;
    while (end > fault.command_start + 1 && is_blank(outer.text[end - 1])) --end;
    fault.command_end = std::max(end, std::min(fault.command_start + 1, outer.text.size()));
    if (depth_ > 0) {
      const Frame& inner = frame();
      reason = "in the text of " + std::string(inner.name) + ", column " +
               std::to_string(inner.command_start + 1) + ": " + reason;
    }
    fault.reason = std::move(reason);
    throw MusicError(number, site_, std::move(fault));
  }

  Frame& frame() { return frames_[static_cast<std::size_t>(depth_)]; }

  /// The next character that is not a blank or tab, in upper case, or end_of_text.
  int peek() {
    Frame& f = frame();
    while (f.position < f.text.size() && is_blank(f.text[f.position])) ++f.position;
    return f.position < f.text.size() ? upper(f.text[f.position]) : end_of_text;
  }
  void advance() { ++frame().position; }

  static bool is_digit(int c) { return c >= '0' && c <= '9'; }
  static bool is_name_character(int c) { return is_digit(c) || (c >= 'A' && c <= 'Z'); }

  /// The character at the front of `text` (not empty) as a message names it: quoted as
  /// it was typed ("é"), by the quoting rule of every message, whatever the locale (the
  /// service reads none). `length` is set to the bytes it takes: a malformed sequence's
  /// bytes go together, so the mark covers them all.
  static std::string shown(std::string_view text, std::size_t& length) {
    length = common::read_utf8(text).length;
    return common::quoted(text.substr(0, length), true);
  }

  bool number_follows() {
    const int c = peek();
    return is_digit(c) || c == '=';
  }

  /// A variable reference: the name and its ";". `form` is "X" or "=", for the messages.
  const std::variant<std::string, double>& reference(const char* form) {
    std::string name;
    while (is_name_character(peek())) {
      name.push_back(frame().text[frame().position]);
      advance();
    }
    if (name.empty()) {
      fail(5, std::string(form) + " must be followed by a variable name and \";\"",
           Mark::with_next);
    }
    if (peek() != ';') fail(5, "the variable name " + name + " must end with \";\"", Mark::with_next);
    advance();
    if (variables_ != nullptr) {
      for (const auto& [key, value] : *variables_) {
        if (same_name(key, name)) {
          reference_name_ = key;
          return value;
        }
      }
    }
    fail(5, "there is no variable " + name);
  }

  /// A number where one must stand: digits (blanks between them skipped) or "=" and a
  /// reference to a numeric variable. Error 5 when there is none.
  long number(std::string_view command, long lowest, long highest) {
    const int c = peek();
    from_variable_ = {};
    if (c == '=') {
      advance();
      const auto& value = reference("=");
      const double* real = std::get_if<double>(&value);
      if (real == nullptr) fail(13, std::string(reference_name_) + " is a text; \"=\" needs a number");
      from_variable_ = reference_name_;
      // Out of every range: let the range check report it.
      if (!(std::fabs(*real) < static_cast<double>(number_ceiling))) return number_ceiling;
      return static_cast<long>(round_half_even(*real));
    }
    if (!is_digit(c)) {
      fail(5, std::string(command) + " needs a number from " + std::to_string(lowest) + " to " +
                  std::to_string(highest),
           Mark::with_next);
    }
    long value = 0;
    while (is_digit(peek())) {
      value = value * 10 + (frame().text[frame().position] - '0');
      if (value > number_ceiling) value = number_ceiling;
      advance();
    }
    return value;
  }

  /// A number within [lowest, highest]; `what` names it in the message, `command` the
  /// command that needs it.
  long number_in(std::string_view command, std::string_view what, long lowest, long highest) {
    const long value = number(command, lowest, highest);
    if (value < lowest || value > highest) {
      std::string reason = std::string(what) + " ";
      reason += value >= number_ceiling ? "of " + std::to_string(number_ceiling) + " or more"
                                        : std::to_string(value);
      if (!from_variable_.empty()) reason += " (from " + std::string(from_variable_) + ")";
      reason += " is outside " + std::to_string(lowest) + " to " + std::to_string(highest);
      fail(5, std::move(reason));
    }
    return value;
  }

  /// A ";" right after a number, or where a note's length may stand.
  bool skip_semicolon() {
    if (peek() != ';') return false;
    advance();
    return true;
  }

  int dots() {
    int count = 0;
    while (peek() == '.') {
      advance();
      ++count;
    }
    return count;
  }

  long units(long length, int dot_count) const { return note_units(state_.tempo, length, dot_count); }

  /// Queues a note (frequency > 0) or a rest (0) of `length` units; false if the queue is
  /// full. `octave` and `semitone` (-1 for a rest) are for the listener.
  bool sound(long length_units, int frequency, int octave, int semitone) {
    long sounding = length_units;
    long gap = 0;
    if (frequency != 0) {
      const ArticulatedUnits parts = articulate(length_units, state_.articulation);
      sounding = parts.sounding;
      gap = parts.gap;
    }
    ToneQueue& queue = player_.queue_;
    if (!state_.tone_queued) {
      const QueueAnswer answer =
          queue.queue_entry(EntryKind::note, static_cast<std::uint32_t>(sounding), frequency,
                            state_.tempo);
      assert(answer != QueueAnswer::bad_frequency && "the pitch table has no bad frequency");
      if (answer == QueueAnswer::full) return false;
      state_.tone_queued = true;
      queued_note_ = true;
      if (player_.listener_ != nullptr) {
        const Frame& outer = frames_[0];
        std::size_t end = outer.position;
        while (end > outer.command_start + 1 && is_blank(outer.text[end - 1])) --end;
        player_.listener_->note_queued(QueuedNote{outer.command_start, end, octave, semitone});
      }
    }
    if (gap > 0 && queue.queue_entry(EntryKind::gap, static_cast<std::uint32_t>(gap), 0, state_.tempo) ==
                       QueueAnswer::full) {
      return false;
    }
    state_.tone_queued = false;
    return true;
  }

  bool letter_note(int letter) {
    int semitone = letter_semitone[static_cast<std::size_t>(letter - 'A')];
    const int accidental = peek();
    if (accidental == '#' || accidental == '+') {
      if (letter == 'B' || letter == 'E') {
        fail(5, std::string("there is no ") + static_cast<char>(letter) + " sharp", Mark::with_next);
      }
      advance();
      ++semitone;
    } else if (accidental == '-') {
      if (letter == 'C' || letter == 'F') {
        fail(5, std::string("there is no ") + static_cast<char>(letter) + " flat", Mark::with_next);
      }
      advance();
      --semitone;
    }
    long length = state_.default_length;
    if (number_follows()) {
      const long given = number_in("a note", "length", 0, longest_length);
      if (given != 0) length = given;
    }
    skip_semicolon();
    const int dot_count = dots();
    return sound(units(length, dot_count), pitch_frequency(state_.octave, semitone),
                 state_.octave, semitone);
  }

  bool numbered_note() {
    const long note = number_in("N", "note", 0, highest_note);
    long length = state_.default_length;
    if (skip_semicolon() && number_follows()) {
      const long given = number_in("a note", "length", 0, longest_length);
      if (given != 0) length = given;
      skip_semicolon();
    }
    const int dot_count = dots();
    if (note == 0) return sound(units(length, dot_count), 0, state_.octave, -1);
    const int n = static_cast<int>(note);
    return sound(units(length, dot_count), note_number_frequency(n), (n - 1) / 12, (n - 1) % 12);
  }

  bool pause() {
    const long length = number_in("P", "pause length", 0, longest_length);
    skip_semicolon();
    const int dot_count = dots();
    if (length == 0) return true;
    return sound(units(length, dot_count), 0, state_.octave, -1);
  }

  void mode() {
    const int c = peek();
    if (c == end_of_text) fail(5, "M must be followed by N, L, S, F or B");
    switch (c) {
      case 'N': state_.articulation = MusicState::Articulation::normal; break;
      case 'L': state_.articulation = MusicState::Articulation::legato; break;
      case 'S': state_.articulation = MusicState::Articulation::staccato; break;
      case 'F': player_.queue_.set_mode(PlaybackMode::foreground); break;
      case 'B': player_.queue_.set_mode(PlaybackMode::background); break;
      default:
        std::size_t length = 0;
        fail(5, "M must be followed by N, L, S, F or B, not " +
                    shown(frame().text.substr(frame().position), length),
             Mark::with_next);
    }
    advance();
  }

  void substring() {
    const auto& value = reference("X");
    const std::string* text = std::get_if<std::string>(&value);
    if (text == nullptr) fail(13, std::string(reference_name_) + " is a number; X needs a text");
    if (depth_ == deepest_nesting) fail(7, "X texts are nested more than five deep");
    const std::string_view name = reference_name_;
    ++depth_;
    frame() = Frame{*text, 0, 0, name};
  }

  /// Performs one command; false when it met a full queue and must be read again.
  bool command() {
    const int c = peek();
    advance();
    switch (c) {
      case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G':
        return letter_note(c);
      case 'N':
        return numbered_note();
      case 'P':
        return pause();
      case 'L':
        state_.default_length = static_cast<std::uint8_t>(number_in("L", "length", 1, longest_length));
        break;
      case 'O':
        state_.octave = static_cast<std::uint8_t>(
            number_in("O", "octave", lowest_octave, highest_octave));
        break;
      case 'T':
        state_.tempo = static_cast<std::uint8_t>(number_in("T", "tempo", lowest_tempo, highest_tempo));
        break;
      case '<':
        if (state_.octave > lowest_octave) --state_.octave;
        return true;
      case '>':
        if (state_.octave < highest_octave) ++state_.octave;
        return true;
      case 'M':
        mode();
        return true;
      case 'X':
        substring();
        return true;
      default: {
        // The whole character, as typed, is what is not a command; the mark covers it.
        std::size_t length = 0;
        const std::string named = shown(frame().text.substr(frame().position - 1), length);
        frame().position += length - 1;
        fail(5, named + " is not a command");
      }
    }
    skip_semicolon();
    return true;
  }

  MusicPlayer& player_;
  MusicState& state_;
  const MusicVariables* variables_;
  const CallSite& site_;
  std::array<Frame, deepest_nesting + 1> frames_{};
  int depth_ = 0;
  bool queued_note_ = false;
  std::string_view reference_name_;  // the variable the last reference found, as defined
  std::string_view from_variable_;   // the variable the number now read came from, if any
};

void MusicPlayer::perform(std::string_view text, const MusicVariables* variables,
                          const CallSite& site) {
  // Every command finishes before the call returns, so the flag is clear at each call's
  // start unless an earlier call was cut short by an exception; never carry that over.
  state_.tone_queued = false;
  Performance(*this, text, variables, site).run();
}

void MusicPlayer::play_music(std::string_view text, const CallSite& site) {
  perform(text, nullptr, site);
}

void MusicPlayer::play_music(std::string_view text, const MusicVariables& variables,
                             const CallSite& site) {
  perform(text, &variables, site);
}

}  // namespace services
