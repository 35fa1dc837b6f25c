// Music strings: the small language of note letters, note numbers, lengths, octaves, tempo,
// pauses and articulation that play_music turns into tone-queue entries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "services/keyboard.h"
#include "services/program_end.h"
#include "services/tone_queue.h"

namespace services {

/// The program variables a MusicString may refer to with "X" (a text) and "=" (a number).
/// A reference is written as the variable's name followed by ";", as in "XMELODY;" or
/// "O=OCT;". Names are letters and digits, compared without regard to case; blanks inside a
/// reference are skipped like blanks anywhere else. A name that is not in the map, an empty
/// name or a missing ";" is error 5; "X" naming a number or "=" naming a text is error 13.
/// "X" texts may nest five deep; a sixth is error 7. A number from "=" goes to the nearest
/// integer (halves to even) and must then lie in its command's range. After "N=NOTE;" a
/// length still needs its own ";", as in "N=NOTE;;8".
///
/// A ";" is skipped right after a command's number and after a note letter (with its sharp
/// or flat) that has no length; anywhere else it is error 5, like any other character where
/// a command must begin.
///
/// Numbers in commands are read whole, however many digits they have, and are never cut to
/// 8 bits: one outside its command's range (every range ends at 255 or below) is error 5.
using MusicVariables = std::map<std::string, std::variant<std::string, double>, std::less<>>;

/// Where a MusicString failed and why, for a report that points at the failing command.
/// Offsets are bytes of the text given to play_music. A command inside an "X" text is shown
/// through the reference that led to it: the offsets cover the reference, and the reason
/// names the variable and the column within its text.
struct MusicFault {
  std::size_t command_start = 0;  // first character of the failing command
  std::size_t command_end = 0;    // one past its last character read, blanks after it left out
  std::string reason;             // plain words, e.g. "octave 7 is outside 0 to 6"
};

/// The run-time error of a malformed MusicString: its number, and where and why it failed.
/// The program frame takes it as any RunTimeError; a front end can point at the command.
class MusicError : public RunTimeError {
 public:
  MusicError(int number, const CallSite& site, MusicFault fault)
      : RunTimeError(number, site), fault_(std::move(fault)) {}
  const MusicFault& fault() const { return fault_; }

 private:
  MusicFault fault_;
};

/// A note or rest play_music has just put into the queue (its sounding entry), for a front
/// end that shows what is heard: the queue plays them in the order they are reported.
struct QueuedNote {
  std::size_t command_start = 0;  // as in MusicFault: the command, or the "X" reference
  std::size_t command_end = 0;
  int octave = 0;                 // 0..6
  int semitone = -1;              // 0 (C) to 11 (B); -1 for a rest
};

/// Told of each note as it is queued; called on the program's thread, inside play_music.
class MusicListener {
 public:
  virtual void note_queued(const QueuedNote& note) = 0;

 protected:
  ~MusicListener() = default;
};

/// The music state: set to its defaults at start, changed only by play_music.
struct MusicState {
  std::uint8_t tempo = 120;
  std::uint8_t default_length = 4;
  std::uint8_t octave = 4;
  enum class Articulation : std::uint8_t { legato = 1, staccato = 2, normal = 3 };
  Articulation articulation = Articulation::normal;
  bool tone_queued = false;
};

/// Music units of a note or rest of `length` (1..64) with `dots` dots at `tempo`:
/// floor(96000 / (tempo * length)), each dot adding half of what the one before it added.
long note_units(std::uint8_t tempo, long length, int dots);

/// The sounding part and the gap, in music units, of a note of `units` under an
/// articulation (a rest sounds all of its units whatever the articulation).
struct ArticulatedUnits {
  long sounding = 0;
  long gap = 0;
};
ArticulatedUnits articulate(long units, MusicState::Articulation articulation);

/// Frequency in Hz of note number 1..84 (octave and semitone from it), from the octave-6
/// pitch table halved (6 - octave) times with halves rounded up.
int note_number_frequency(int note);

class MusicPlayer {
 public:
  MusicPlayer(ToneQueue& queue, Keyboard& keyboard);

  /// Performs `text`: queues every note, starts playback, and in foreground mode returns
  /// when the queue is no longer busy.
  void play_music(std::string_view text, const CallSite& site = CallSite::current());
  /// As above, with variables for "X" and "=".
  void play_music(std::string_view text, const MusicVariables& variables,
                  const CallSite& site = CallSite::current());

  const MusicState& state() const { return state_; }

  /// Reports every queued note to `listener` (nullptr: none) from now on.
  void set_listener(MusicListener* listener) { listener_ = listener; }

 private:
  class Performance;
  void perform(std::string_view text, const MusicVariables* variables, const CallSite& site);

  ToneQueue& queue_;
  Keyboard& keyboard_;
  MusicState state_;
  MusicListener* listener_ = nullptr;
};

}  // namespace services
