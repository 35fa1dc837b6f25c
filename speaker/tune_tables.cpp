#include "speaker/tune_tables.h"

#include <algorithm>
#include <bitset>
#include <stdexcept>

#include "services/tone_queue.h"

namespace speaker::tune_tables {

std::uint32_t ArticulatedTicks::of(long units, Articulation a) {
  const std::size_t u = static_cast<std::size_t>(units);
  if (u >= known_.size()) known_.resize(u + 1, {});
  Known& k = known_[u];
  if (!k.known) {
    k.known = true;
    std::size_t i = 0;
    for (const Articulation each : articulations) {
      const services::ArticulatedUnits p = services::articulate(units, each);
      const std::uint32_t sounding = services::units_to_ticks(static_cast<std::uint32_t>(p.sounding));
      const std::uint32_t gap = p.gap > 0 ? services::units_to_ticks(static_cast<std::uint32_t>(p.gap)) : 0;
      k.parts[i++] = sounding << 16 | gap;
    }
  }
  return k.parts[static_cast<std::size_t>(a == Articulation::legato ? 0 : a == Articulation::normal ? 1 : 2)];
}

namespace {

template <std::size_t N>
void append_words(const std::bitset<N>& bits, std::vector<std::uint64_t>& words) {
  static_assert(N % 64 == 0);
  for (std::size_t w = 0; w < N / 64; ++w) {
    std::uint64_t word = 0;
    for (std::size_t b = 0; b < 64; ++b) word |= std::uint64_t{bits[w * 64 + b]} << b;
    words.push_back(word);
  }
}

}  // namespace

// The 234,000 ways (tempo, length, dots and articulation) come from some 78,000 notes of a
// tempo, length and dots, which last only a few thousand numbers of units: what the sums
// need is worked out for each number of units.
Made make() {
  Made m;
  // Every tempo, length and dots, by the units it lasts (a counting sort: first the
  // count of each number of units, then each note in its place).
  std::vector<std::uint64_t> notes;  // units << 32 | tempo << 12 | dots << 7 | length
  notes.reserve(80'000);
  std::size_t most_units = 0;
  for (int tempo = lowest_tempo; tempo <= highest_tempo; ++tempo) {
    each_note_shape(tempo, [&](int length, int dots, long units) {
      notes.push_back(static_cast<std::uint64_t>(units) << 32 | static_cast<std::uint32_t>(tempo) << 12 |
                      static_cast<std::uint32_t>(dots) << 7 | static_cast<std::uint32_t>(length));
      most_units = std::max(most_units, static_cast<std::size_t>(units));
    });
  }
  std::vector<std::uint32_t>& units_group = m.units_group;
  units_group.assign(most_units + 2, 0);
  for (const std::uint64_t n : notes) ++units_group[(n >> 32) + 1];
  for (std::size_t u = 1; u < units_group.size(); ++u) units_group[u] += units_group[u - 1];
  {
    std::vector<std::uint32_t> by_units(notes.size());
    std::vector<std::uint32_t> at(units_group.begin(), units_group.end() - 1);
    for (const std::uint64_t n : notes) by_units[at[n >> 32]++] = static_cast<std::uint32_t>(n);
    // Of the notes of one number of units and tempo (which stand together, in order of
    // tempo) a writer only ever chooses the first in its order of choosing: the fewest dots,
    // then the shortest number. Only that one is kept, half of them.
    auto order = [](std::uint32_t n) {
      const std::uint32_t length = n & 0x7F;
      return (n >> 7 & 0x1F) << 12 | (length >= 10 ? 2u : 1u) << 8 | length;
    };
    m.notes.reserve(notes.size() / 2);
    std::uint32_t from = 0;
    for (std::size_t u = 0; u + 1 < units_group.size(); ++u) {
      const std::uint32_t to = units_group[u + 1];
      units_group[u] = static_cast<std::uint32_t>(m.notes.size());
      for (std::uint32_t w = from; w < to; ++w) {
        const std::uint32_t n = by_units[w];
        if (w > from && m.notes.back() >> 12 == n >> 12) {
          if (order(n) < order(m.notes.back())) m.notes.back() = n;
        } else {
          m.notes.push_back(n);
        }
      }
      from = to;
    }
    units_group.back() = static_cast<std::uint32_t>(m.notes.size());
  }
  // Each number of units in each articulation: the ticks it sounds and is silent. As
  // they are known: which lengths rests add up to (legato notes of one pitch add up the
  // same way), which a tone can last with a silence after it (legato notes, then any one
  // note), and which short tones a short gap can follow.
  std::vector<char> single(summed_range, 0), single_any(summed_range, 0), gaps(summed_range, 0);
  std::array<std::bitset<short_tones>, short_silences> by_gap{};
  std::vector<bool> legato_has((highest_tempo + 1) * summed_range, false);
  gaps[0] = 1;
  ArticulatedTicks ticks;
  std::vector<std::uint32_t> parts;  // sounding << 16 | gap, by units then articulation
  parts.resize(units_group.size() * 3);
  std::vector<std::uint32_t> count;
  for (std::size_t u = 0; u + 1 < units_group.size(); ++u) {
    if (units_group[u] == units_group[u + 1]) continue;
    for (std::size_t i = 0; i < ArticulatedTicks::articulations.size(); ++i) {
      const Articulation a = ArticulatedTicks::articulations[i];
      const std::uint32_t p = ticks.of(static_cast<long>(u), a);
      parts[u * 3 + i] = p;
      const std::uint32_t sounding = p >> 16, gap = p & 0xFFFF;
      if (sounding >= count.size()) count.resize(sounding + 1, 0);
      ++count[sounding];
      if (gap < summed_range) gaps[gap] = 1;
      if (sounding >= summed_range) continue;
      if (a == Articulation::legato) {
        single[sounding] = 1;
        for (std::uint32_t w = units_group[u]; w < units_group[u + 1]; ++w) {
          legato_has[static_cast<std::size_t>(m.notes[w] >> 12) * summed_range + sounding] = true;
        }
      }
      single_any[sounding] = 1;
      if (sounding < short_tones && gap < short_silences) by_gap[gap][sounding] = true;
    }
  }
  // The units and articulations, grouped by the ticks they sound.
  m.longest = static_cast<std::uint16_t>(count.size() - 1);
  m.group.assign(std::size_t{m.longest} + 2, 0);
  for (std::size_t t = 0; t <= m.longest; ++t) m.group[t + 1] = m.group[t] + count[t];
  m.sounding.resize(m.group.back());
  {
    std::vector<std::uint32_t> at(m.group.begin(), m.group.end() - 1);
    for (std::size_t u = 0; u + 1 < units_group.size(); ++u) {
      if (units_group[u] == units_group[u + 1]) continue;
      for (std::size_t i = 0; i < 3; ++i) {
        const std::uint32_t p = parts[u * 3 + i];
        m.sounding[at[p >> 16]++] = Sounding{static_cast<std::uint32_t>(u), static_cast<std::uint16_t>(p & 0xFFFF),
                                             ArticulatedTicks::articulations[i]};
      }
    }
  }
  m.legato_has.assign(legato_has.size() / 64, 0);
  for (std::size_t i = 0; i < legato_has.size(); ++i) {
    if (legato_has[i]) m.legato_has[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  std::vector<std::uint8_t>& rest_sum = m.rest_sum;
  rest_sum.assign(summed_range, 0);
  rest_sum[0] = 1;
  for (std::size_t r = 1; r < summed_range; ++r) {
    for (std::size_t p = 1; p <= r && !rest_sum[r]; ++p) {
      if (single[p] && rest_sum[r - p]) rest_sum[r] = 1;
    }
  }
  m.tone_sum.assign(summed_range, 0);
  for (std::size_t d = 1; d < summed_range; ++d) {
    for (std::size_t s = 1; s <= d && !m.tone_sum[d]; ++s) {
      if (single_any[s] && rest_sum[d - s]) m.tone_sum[d] = 1;
    }
  }
  m.silence_sum.assign(summed_range, 0);
  for (std::size_t d = 0; d < summed_range; ++d) {
    for (std::size_t g = 0; g <= d && !m.silence_sum[d]; ++g) {
      if (gaps[g] && rest_sum[d - g]) m.silence_sum[d] = 1;
    }
  }
  // The tones each short silence can follow: the last note's gap and rests make the
  // silence, legato notes before it and its own sounding part the tone.
  std::bitset<short_tones> legato_sums;
  for (std::size_t r = 0; r < short_tones; ++r) legato_sums[r] = rest_sum[r] != 0;
  for (std::size_t silence = 0; silence < short_silences; ++silence) {
    std::bitset<short_tones> last;
    for (std::size_t gap = 0; gap <= silence; ++gap) {
      if (rest_sum[silence - gap]) last |= by_gap[gap];
    }
    // Every sum of one of each (cut at short_tones).
    std::bitset<short_tones> block;
    for (std::size_t r = 0; r < short_tones; ++r) {
      if (last[r]) block |= legato_sums << r;
    }
    append_words(block, m.block);
  }
  for (std::size_t r = summed_range - 200; r < summed_range; ++r) {
    if (!rest_sum[r] || !m.tone_sum[r]) throw std::logic_error("long lengths do not all add up");
  }
  return m;
}

}  // namespace speaker::tune_tables
