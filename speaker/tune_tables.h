// The tune writer's fixed tables: every note and rest the language can write, grouped by the
// ticks it sounds, and what they add up to. They depend on nothing but the language's
// durations (the music service's rules), so they are made once, when the program is built
// (bake_tune_tables writes them as C++ source), and a writer starts with them at hand
// instead of spending most of its first line making them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "services/music.h"

namespace speaker::tune_tables {

using Articulation = services::MusicState::Articulation;

inline constexpr int lowest_tempo = 32;
inline constexpr int highest_tempo = 255;
inline constexpr int longest_length = 64;
// Sums of notes reach every length from here on (checked when the tables are made), so
// only shorter lengths are looked up.
inline constexpr std::size_t summed_range = 4096;
// Tones and silences this short are checked against a table of what follows what.
inline constexpr std::size_t short_tones = 1024;
inline constexpr std::size_t short_silences = 16;

// The ticks a note of so many units sounds and is silent in each articulation, by the
// music service's rules, worked out once for each number of units: the 234,000 ways of all
// tempi come to a few thousand numbers of units.
class ArticulatedTicks {
 public:
  // The sounding part's ticks << 16 | the gap's, for `units` in articulation `a`.
  std::uint32_t of(long units, Articulation a);

  static constexpr std::array<Articulation, 3> articulations = {Articulation::legato, Articulation::normal,
                                                                Articulation::staccato};

 private:
  struct Known {
    bool known = false;
    std::array<std::uint32_t, 3> parts{};
  };
  std::vector<Known> known_;
};

// Every length and number of dots a note at `tempo` can have, with the music units it
// lasts: each(length, dots, units). Dots past the last that adds a unit are left out.
template <typename Each>
void each_note_shape(int tempo, Each each) {
  for (int length = 1; length <= longest_length; ++length) {
    long before = -1;
    for (int dots = 0;; ++dots) {
      const long units = services::note_units(static_cast<std::uint8_t>(tempo), length, dots);
      if (units == before) break;
      before = units;
      each(length, dots, units);
    }
  }
}

// A number of units in one articulation, and the gap it leaves.
struct Sounding {
  std::uint32_t units = 0;
  std::uint16_t gap = 0;
  Articulation articulation = Articulation::legato;
  friend bool operator==(const Sounding&, const Sounding&) = default;
};

// The tables, wherever they are kept. Sets of lengths are bits in 64-bit words, the lowest
// length in the lowest bit; the sums a byte each, as they are looked up several times a note.
struct View {
  std::span<const std::uint32_t> notes;        // tempo << 12 | dots << 7 | length, by units
  std::span<const std::uint32_t> units_group;  // notes[units_group[u]] is the first of u units
  std::span<const Sounding> sounding;          // grouped by the ticks they sound
  std::span<const std::uint32_t> group;        // sounding[group[t]] is the first sounding t ticks
  std::span<const std::uint64_t> legato_has;   // a legato note of a tempo lasts so many ticks: by tempo, then ticks
  std::span<const std::uint8_t> rest_sum;      // rests add up to so many ticks
  std::span<const std::uint8_t> tone_sum;      // a tone can last so many with a silence after it
  std::span<const std::uint8_t> silence_sum;   // a gap, or none, and rests make so many
  std::span<const std::uint64_t> block;        // a tone of so many can be followed by a short silence: by silence, then ticks
  std::uint16_t longest = 0;                   // the most ticks one note sounds
};

inline bool bit(std::span<const std::uint64_t> words, std::size_t i) { return (words[i / 64] >> (i % 64) & 1) != 0; }

// The tables as made from the rules, held.
struct Made {
  std::vector<std::uint32_t> notes, units_group;
  std::vector<Sounding> sounding;
  std::vector<std::uint32_t> group;
  std::vector<std::uint64_t> legato_has;
  std::vector<std::uint8_t> rest_sum, tone_sum, silence_sum;
  std::vector<std::uint64_t> block;
  std::uint16_t longest = 0;
  View view() const {
    return {notes, units_group, sounding, group, legato_has, rest_sum, tone_sum, silence_sum, block, longest};
  }
};

/// Makes the tables from the music service's rules (what bake_tune_tables writes out).
Made make();

/// The tables made when the program was built (in the source bake_tune_tables wrote).
const View& baked();

}  // namespace speaker::tune_tables
