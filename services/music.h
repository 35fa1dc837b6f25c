// Music strings: the small language of note letters, note numbers, lengths, octaves, tempo,
// pauses and articulation that play_music turns into tone-queue entries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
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

/// The music state: set to its defaults at start, changed only by play_music.
struct MusicState {
  std::uint8_t tempo = 120;
  std::uint8_t default_length = 4;
  std::uint8_t octave = 4;
  enum class Articulation : std::uint8_t { legato = 1, staccato = 2, normal = 3 };
  Articulation articulation = Articulation::normal;
  bool tone_queued = false;
};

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

 private:
  class Performance;
  void perform(std::string_view text, const MusicVariables* variables, const CallSite& site);

  ToneQueue& queue_;
  Keyboard& keyboard_;
  MusicState state_;
};

}  // namespace services
