// The speaker's core, free of any terminal: MusicStrings in, play_music calls on a host out,
// with the variables they refer to, the report of a string that fails (where, and why, in
// plain words) and what is heard at the moment. The command and any other front end (a web
// page) are built on it; the language itself is the music service's alone.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "services/keyboard.h"
#include "services/music.h"
#include "services/tone_queue.h"

namespace speaker {

/// Where a call came from: a command-line argument or a line of a file, counted from 1.
struct Origin {
  enum class Kind : std::uint8_t { argument, line };
  Kind kind = Kind::argument;
  std::size_t number = 1;
};

/// "argument 2" or "line 14".
std::string origin_text(const Origin& origin);

/// A MusicString that failed: the run-time error, the call, and where and why.
struct Failure {
  int number = 5;            // 5, 7 or 13
  Origin origin;
  std::string text;          // the call's whole text
  std::size_t start = 0;     // the failing command's bytes in `text`: [start, end)
  std::size_t end = 0;
  std::string reason;        // e.g. "octave 7 is outside 0 to 6"

  /// The column of the command, counted in characters from 1.
  std::size_t column() const;
};

/// The report of a failure, three lines:
///   PROGRAM: MESSAGE at ORIGIN, column C: REASON
///     TEXT            (a window of it around the command when it is long)
///     ^^^             (under the command)
/// MESSAGE is the runtime's own ("Illegal function call", "Out of memory", "Type mismatch").
/// A failure with no text (a call too long to be held) is the first line alone, without
/// a column.
std::string failure_report(std::string_view program, const Failure& failure);

/// The failure of a call longer than the longest text the runtime holds: error 14, with no
/// text to point into.
Failure too_long_failure(const Origin& origin);

/// Thrown by Player::play for a MusicString that fails; the sound is stopped by then.
class Failed : public std::exception {
 public:
  explicit Failed(Failure failure) : failure_(std::move(failure)) {}
  const Failure& failure() const { return failure_; }
  const char* what() const noexcept override { return "music string failed"; }

 private:
  Failure failure_;
};

/// Defines a variable from "NAME=VALUE": a VALUE that reads wholly as a decimal number
/// (an optional sign, digits, a point, an exponent) is a number, anything else a text.
/// NAME is letters and digits, as a reference in a MusicString reads it. Returns an empty
/// string, or one line saying what is wrong with the definition.
std::string define_variable(services::MusicVariables& variables, std::string_view definition);

/// Calls `each(line, number)` for every line of `text`, numbered from 1, as a file's lines
/// are read: a line ends at "\n", and a "\r" before it is not part of it. Stops when
/// `each` returns false.
template <typename Each>
void for_each_line(std::string_view text, Each each) {
  for (std::size_t number = 1; !text.empty(); ++number) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!each(line, number) || end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

/// Whether a line of a file is a call: not blank, and its first non-blank character is
/// not "#". (A line's own line end, "\n" or "\r\n", is not part of it.)
bool is_call_line(std::string_view line);

/// A note or rest as a MusicString command writes it: its tempo, length, dots,
/// articulation and note number (0: a rest), with nothing left to read.
struct PlannedNote {
  std::uint8_t tempo = 120;
  std::uint8_t length = 4;
  std::uint8_t dots = 0;
  services::MusicState::Articulation articulation = services::MusicState::Articulation::normal;
  std::uint8_t note = 0;  // 1 to 84
};

/// What is heard now: the note or rest last begun, and where it came from.
struct Sounding {
  bool playing = false;       // false: nothing sounds, the fields below are empty
  Origin origin;
  std::string context;        // the command with a little of the text on each side
  std::size_t mark_start = 0; // the command's bytes within `context`
  std::size_t mark_end = 0;
  std::size_t command_start = 0; // the command's bytes within the call's whole text
  std::size_t command_end = 0;
  std::string note;           // "O4 C# 1109 Hz" (octave, name, pitch), or "rest"
};

/// Plays calls one after another on a host, the music state carried from each to the next.
class Player final : private services::MusicListener {
 public:
  Player(platform::Host& host, services::MusicVariables variables);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  /// Performs one call. Returns as play_music does, a note or two ahead of what is heard.
  /// A MusicString that fails (one longer than the longest text included) stops the sound
  /// and throws Failed; whatever the host throws to end the run (RunStopped) passes through.
  void play(std::string_view text, const Origin& origin);

  /// Performs one call's notes as play_music performs the text that writes them (the same
  /// entries, the same waits), without the text: for a tune made here that no one reads.
  /// What sounds is not shown by sounding().
  void play_planned(std::span<const PlannedNote> notes);

  /// Performs a text of several lines as a file's lines are performed: one call per line,
  /// numbered from 1, blank and comment lines skipped (what a text box holds).
  void play_lines(std::string_view text);

  /// Waits until everything queued has sounded (foreground and background mode alike) and
  /// the speaker is off.
  void finish();

  /// Drops whatever is queued and silences the speaker at once.
  void stop();

  /// What is heard now. Cheap enough to ask on every redraw of a status line.
  Sounding sounding() const;

  /// Periods of the host's clock since the player started.
  std::uint64_t elapsed();

 private:
  void note_queued(const services::QueuedNote& note) override;

  struct Heard {
    Origin origin;
    std::string context;
    std::size_t mark_start = 0, mark_end = 0;
    std::size_t command_start = 0, command_end = 0;
    int octave = 0, semitone = -1;
  };
  // The notes queued and not yet over: at most the queue's 38 entries are pending, so a
  // ring a little larger always holds the one now sounding.
  static constexpr std::size_t heard_slots = 64;

  platform::Host& host_;
  services::MusicVariables variables_;
  services::Keyboard keyboard_;
  services::ToneQueue queue_;
  services::MusicPlayer music_;
  std::uint64_t started_ = 0;
  // The call now being performed, for note_queued.
  std::string_view text_;
  Origin origin_;
  std::array<Heard, heard_slots> heard_{};
  std::uint64_t notes_queued_ = 0;
  // play_planned looks at the signals every so many notes, as play_music does by commands.
  static constexpr std::uint64_t planned_between_checks = 1024;
  std::uint64_t planned_since_check_ = 0;
  // The pitch play_planned gives each note number (0, a rest: none), looked up once.
  std::array<int, 85> frequencies_{};
};

}  // namespace speaker
