// The tune writer against the player: the text it writes, played, sounds each tone from
// the tick it was asked for to the tick it was asked for; times between ticks land on one
// of the two ticks around them, however long the piece.
#include "speaker/tune_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "services/music.h"
#include "speaker/heard_tones.h"
#include "speaker/tune_tables.h"

namespace speaker {
namespace {

using testing::Heard;
using testing::HeardTone;
using testing::hear_lines;

std::uint16_t divisor_of(int note) {
  return static_cast<std::uint16_t>(platform::timer_hz / services::note_number_frequency(note));
}

int note_of(std::uint16_t divisor) {
  for (int n = 1; n <= 84; ++n) {
    if (divisor_of(n) == divisor) return n;
  }
  ADD_FAILURE() << "no note has divisor " << divisor;
  return 1;
}

std::vector<std::string> write(const Heard& heard) {
  std::vector<std::string> lines;
  TuneWriter writer([&lines](std::string_view line) { lines.emplace_back(line); });
  for (const HeardTone& t : heard.tones) writer.note({t.start, 0}, {t.end, 0}, note_of(t.divisor));
  writer.finish({heard.end, 0});
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// A random MusicString of `notes` notes and rests: any tempo, length, dots, octave and
// articulation the language takes.
std::string random_string(std::mt19937& random, int notes) {
  auto pick = [&random](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  std::string text;
  for (int i = 0; i < notes; ++i) {
    switch (pick(0, 9)) {
      case 0: text += "T" + std::to_string(pick(32, 255)); break;
      case 1: text += "L" + std::to_string(pick(1, 64)); break;
      case 2: text += std::string(1, "LNS"[pick(0, 2)]).insert(0, "M"); break;
      case 3: text += "P" + std::to_string(pick(1, 64)) + std::string(pick(0, 1) * pick(0, 3), '.'); break;
      default: break;
    }
    const int n = pick(0, 9) == 0 ? 0 : pick(1, 84);
    text += "N" + std::to_string(n);
    if (pick(0, 2) == 0) text += ";" + std::to_string(pick(1, 64));
    text += std::string(pick(0, 3) == 0 ? pick(1, 4) : 0, '.');
    text += ' ';
  }
  return text;
}

TEST(TuneWriter, AnyMusicStringsTimelineIsWrittenBackToTheTick) {
  std::mt19937 random(29);
  for (int round = 0; round < 60; ++round) {
    const std::string original = random_string(random, 1 + round % 40);
    SCOPED_TRACE(original);
    const Heard heard = hear_lines({original});
    const std::vector<std::string> lines = write(heard);
    SCOPED_TRACE(joined(lines));
    const Heard again = hear_lines(lines);
    EXPECT_EQ(again.tones, heard.tones);
    EXPECT_EQ(again.end, heard.end);
  }
}

TEST(TuneWriter, TimesBetweenTicksLandWithinATickWithNoDrift) {
  std::mt19937 random(2048);
  for (int round = 0; round < 40; ++round) {
    // Notes of random lengths and random silences between them, on times that are no
    // whole ticks: a beat of some tempo that does not divide into ticks.
    const double beat = std::uniform_real_distribution<double>(96.0, 700.0)(random);
    std::vector<std::pair<double, double>> times;
    std::vector<int> notes;
    // The first rest of a run lasts at least the shortest rest (from tick 1), or none.
    double now = std::uniform_int_distribution<int>(0, 1)(random) * std::uniform_real_distribution<double>(1.0, 3.0)(random) * beat;
    int previous = 0;
    for (int i = 0; i < 150; ++i) {
      const double length = beat * std::uniform_int_distribution<int>(1, 8)(random) / 4.0;
      const double sounding = length * std::uniform_real_distribution<double>(0.5, 1.0)(random);
      int note = 0;
      do note = std::uniform_int_distribution<int>(1, 84)(random); while (note == previous);
      previous = note;
      times.emplace_back(now, now + sounding);
      notes.push_back(note);
      now += length;
    }
    auto moment = [](double t) {
      const double whole = std::floor(t);
      return Moment{static_cast<std::uint64_t>(whole), static_cast<std::uint32_t>((t - whole) * 4294967296.0)};
    };
    std::vector<std::string> lines;
    TuneWriter writer([&lines](std::string_view line) { lines.emplace_back(line); });
    for (std::size_t i = 0; i < times.size(); ++i) {
      writer.note(moment(times[i].first), moment(times[i].second), notes[i]);
    }
    writer.finish(moment(now));
    SCOPED_TRACE(joined(lines));
    const Heard heard = hear_lines(lines);
    ASSERT_EQ(heard.tones.size(), times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
      SCOPED_TRACE("note " + std::to_string(i) + " from " + std::to_string(times[i].first) + " to " +
                   std::to_string(times[i].second) + (i > 0 ? ", the one before ending at " + std::to_string(times[i - 1].second) : ""));
      EXPECT_EQ(heard.tones[i].divisor, divisor_of(notes[i]));
      // The first tick a run sounds at is 1: a time before it is heard there.
      EXPECT_LE(std::abs(static_cast<double>(heard.tones[i].start) - std::max(times[i].first, 1.0)), 1.0);
      EXPECT_LE(std::abs(static_cast<double>(heard.tones[i].end) - times[i].second), 1.0);
    }
    EXPECT_LE(std::abs(static_cast<double>(heard.end) - now), 1.0);
    EXPECT_EQ(writer.moved_notes(), 0u);
    EXPECT_LE(writer.worst_error(), 1.0);
  }
}


// Where two tables first differ, or nothing: a table of tens of thousands of entries is not
// printed whole.
template <typename T>
std::string first_difference(std::span<const T> compiled, std::span<const T> made) {
  if (compiled.size() != made.size()) {
    return std::to_string(compiled.size()) + " entries compiled in, " + std::to_string(made.size()) + " made";
  }
  const auto [c, m] = std::mismatch(compiled.begin(), compiled.end(), made.begin());
  return c == compiled.end() ? "" : "entry " + std::to_string(c - compiled.begin()) + " differs";
}

// The tables compiled in (written out by bake_tune_tables when the program was built) are
// those the music service's rules make now, member by member: a fault in writing them out,
// or a source left from other rules, shows here.
TEST(TuneTables, CompiledInAreThoseTheRulesMake) {
  const tune_tables::Made fresh = tune_tables::make();
  const tune_tables::View made = fresh.view();
  const tune_tables::View& compiled = tune_tables::baked();
  EXPECT_EQ(first_difference(compiled.notes, made.notes), "") << "notes";
  EXPECT_EQ(first_difference(compiled.units_group, made.units_group), "") << "units_group";
  EXPECT_EQ(first_difference(compiled.sounding, made.sounding), "") << "sounding";
  EXPECT_EQ(first_difference(compiled.group, made.group), "") << "group";
  EXPECT_EQ(first_difference(compiled.legato_has, made.legato_has), "") << "legato_has";
  EXPECT_EQ(first_difference(compiled.rest_sum, made.rest_sum), "") << "rest_sum";
  EXPECT_EQ(first_difference(compiled.tone_sum, made.tone_sum), "") << "tone_sum";
  EXPECT_EQ(first_difference(compiled.silence_sum, made.silence_sum), "") << "silence_sum";
  EXPECT_EQ(first_difference(compiled.block, made.block), "") << "block";
  EXPECT_EQ(compiled.longest, made.longest);
  // One note of each number of units and tempo, each in its group; the sums cover every length
  // looked up, and the table of short silences every short tone.
  EXPECT_GT(made.notes.size(), 30'000u);
  EXPECT_EQ(made.units_group.back(), made.notes.size());
  EXPECT_EQ(made.group.back(), made.sounding.size());
  EXPECT_EQ(made.rest_sum.size(), tune_tables::summed_range);
  EXPECT_EQ(made.block.size() * 64, tune_tables::short_silences * tune_tables::short_tones);
}

}  // namespace
}  // namespace speaker
