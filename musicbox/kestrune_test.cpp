#include "musicbox/kestrune.h"

#include <gtest/gtest.h>

#include <ostream>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"

namespace {

using program_run::at_seconds;
using program_run::expect_entries;
using program_run::expect_screen;
using program_run::function_key_at;
using program_run::key_at;
using program_run::TraceLine;

const std::string title = "Simple Music Box. Press F1-F9 to play or F10 to quit.";

// The music box's screen: title bar 1 on 7, blue field, key bar with the fields yellow on
// blue and `highlighted` (0 for none) bright white on blue, "Quit" at 76.
program_run::Dump music_box_screen(int highlighted, const std::string& cursor) {
  using program_run::repeated;
  program_run::Dump dump;
  dump.rows.push_back(program_run::row_with(14, title, 53));
  dump.attributes.push_back(repeated("71", 80));
  for (int row = 2; row <= 24; ++row) {
    dump.rows.emplace_back(80, ' ');
    dump.attributes.push_back(repeated("1F", 80));
  }
  std::string keys(80, ' ');
  std::string attributes = repeated("71", 80);
  for (int n = 1; n <= 10; ++n) {
    const int column = 8 * n - 7;
    const std::string field = n < 10 ? " " + std::to_string(n) : "10";
    keys.replace(static_cast<std::size_t>(column - 1), 2, field);
    attributes.replace(static_cast<std::size_t>(column - 1) * 2, 4,
                       n == highlighted ? "1F1F" : "1E1E");
  }
  keys.replace(75, 4, "Quit");
  dump.rows.push_back(keys);
  dump.attributes.push_back(attributes);
  dump.cursor = cursor;
  return dump;
}

const std::string idle_cursor = "cursor 25 75 hidden";  // after the field of F10

program_run::Dump blank_screen() {
  program_run::Dump dump;
  dump.rows.assign(25, std::string(80, ' '));
  dump.attributes.assign(25, program_run::repeated("07", 80));
  dump.cursor = "cursor 1 1 shown";
  return dump;
}

// Pitches of the note numbers the tune book uses (20 to 47), in Hz.
const std::map<int, int> note_hz{
    {20, 196}, {21, 208}, {22, 220}, {23, 233}, {24, 247}, {25, 262}, {26, 277},
    {27, 294}, {28, 311}, {29, 330}, {30, 349}, {31, 370}, {32, 392}, {33, 415},
    {34, 440}, {35, 466}, {36, 494}, {37, 523}, {38, 554}, {39, 587}, {40, 622},
    {41, 659}, {42, 699}, {43, 740}, {44, 784}, {45, 831}, {46, 880}, {47, 932}};

// Sounding part and gap, in playback ticks, of a note of each length at tempo 120, normal.
struct NoteTicks {
  std::uint16_t sounding;
  std::uint16_t gap;
};
const std::map<int, NoteTicks> ticks_of_length{
    {16, {64, 9}}, {8, {130, 18}}, {4, {262, 37}}, {2, {525, 75}}};

// The first playback tick after a key at `seconds`: the tune starts sounding there.
std::uint64_t first_tick_after(double seconds) {
  return at_seconds(seconds) / platform::playback_tick_periods + 1;
}

// Trace lines of notes given as (length, note number), back to back from `tick`.
std::vector<TraceLine> entries(std::uint64_t tick, const std::vector<std::pair<int, int>>& notes) {
  std::vector<TraceLine> lines;
  for (const auto& [length, note] : notes) {
    const NoteTicks t = ticks_of_length.at(length);
    lines.push_back({tick, TraceLine::Kind::note,
                     static_cast<std::uint16_t>(1193180 / note_hz.at(note)), t.sounding});
    tick += t.sounding;
    lines.push_back({tick, TraceLine::Kind::gap, 18, t.gap});
    tick += t.gap;
  }
  return lines;
}

// F6's tune: 59, 5C, 5B, 54, 19, 17, 14, 17, D9, FF.
const std::vector<std::pair<int, int>> f6_notes{{8, 25},  {8, 28},  {8, 27},  {8, 20}, {16, 25},
                                                {16, 23}, {16, 20}, {16, 23}, {2, 25}};

TEST(KestruneRun, F6PlaysItsTuneWithTheKeyHighlightedThenF10ClearsAndEnds) {
  const std::vector<std::uint64_t> dump_at{at_seconds(0.4), at_seconds(1.0), at_seconds(1.9),
                                           at_seconds(2.1)};
  const program_run::Result run = program_run::run(
      musicbox::kestrune_program(), {function_key_at(at_seconds(0.5), 6),
                                     function_key_at(at_seconds(5), 10)},
      dump_at);

  EXPECT_EQ(run.status, 0);
  const std::uint64_t start = first_tick_after(0.5);
  EXPECT_EQ(start, 292u);
  std::vector<TraceLine> expected = entries(start, f6_notes);
  // 4 eighths of 148, 4 sixteenths of 73 and a half note of 600 ticks.
  expected.push_back({start + 1484, TraceLine::Kind::stop, 0, 0});
  expect_entries(run.trace, expected);
  EXPECT_EQ(run.trace.size(), expected.size());

  expect_screen(run.dumps[0], music_box_screen(0, idle_cursor));
  expect_screen(run.dumps[1], music_box_screen(6, "cursor 25 43 hidden"));
  // The highlight goes when the end code is read, one tick before the sixteenth note ahead
  // of the half note ends its sounding part (tick 1166, about 2.0 s); the half note sounds on.
  expect_screen(run.dumps[2], music_box_screen(6, "cursor 25 43 hidden"));
  expect_screen(run.dumps[3], music_box_screen(0, idle_cursor));
  expect_screen(run.final_screen, blank_screen());
  EXPECT_EQ(run.end_period, at_seconds(5));
}

TEST(KestruneRun, OtherKeysChangeNothingWhileItWaitsForAFunctionKey) {
  const program_run::Result run = program_run::run(
      musicbox::kestrune_program(),
      {key_at(at_seconds(0.1), 'a', 30), key_at(at_seconds(0.15), ' ', 57),
       key_at(at_seconds(0.2), 27, 1), key_at(at_seconds(0.25), 0, 72),  // Up
       key_at(at_seconds(0.3), 0, 133),                                    // F11
       key_at(at_seconds(0.35), 0, 84),                                    // Shift+F1: 26
       key_at(at_seconds(0.4), 0, 30),                                     // Alt+A: -28
       key_at(at_seconds(0.45), 0, 71),                                    // Home
       function_key_at(at_seconds(1.0), 6), function_key_at(at_seconds(5), 10)},
      {at_seconds(0.05), at_seconds(0.9)});

  EXPECT_EQ(run.status, 0);
  expect_screen(run.dumps[0], music_box_screen(0, idle_cursor));
  expect_screen(run.dumps[1], music_box_screen(0, idle_cursor));
  const std::vector<TraceLine> expected = entries(first_tick_after(1.0), f6_notes);
  expect_entries(run.trace, expected);
  EXPECT_EQ(run.trace.size(), expected.size() + 1);  // and the stop
}

TEST(KestruneRun, PauseDoesNotHoldTheMusicBox) {
  // Without the waltz players' keyboard watch, Pause is no event: the F6 after it is taken
  // as the choice, not swallowed as the key that ends a hold.
  platform::KeyEvent pause;
  pause.kind = platform::KeyEvent::Kind::pause;
  const program_run::Result run = program_run::run(
      musicbox::kestrune_program(), {{at_seconds(0.3), pause}, function_key_at(at_seconds(0.5), 6),
                                     function_key_at(at_seconds(5), 10)});
  EXPECT_EQ(run.status, 0);
  expect_entries(run.trace, entries(first_tick_after(0.5), f6_notes));
}

TEST(KestruneRun, KeysTypedWhileATuneIsHandedOverAreThrownAway) {
  // F10 during F2's tune is dropped; F3 after it plays, and only the second F10 ends.
  const program_run::Result run = program_run::run(
      musicbox::kestrune_program(),
      {function_key_at(at_seconds(0.2), 2), function_key_at(at_seconds(0.5), 10),
       function_key_at(at_seconds(3.0), 3), function_key_at(at_seconds(8.0), 10)});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.end_period, at_seconds(8.0));
  const std::uint64_t f3_start = first_tick_after(3.0);
  int f2_notes = 0;
  int f3_notes = 0;
  for (const TraceLine& line : run.trace) {
    if (line.kind != TraceLine::Kind::note) continue;
    (line.tick < f3_start ? f2_notes : f3_notes) += 1;
  }
  EXPECT_EQ(f2_notes, 17);
  EXPECT_EQ(f3_notes, 31);
  // F2's tune: 16 sixteenths and one eighth, from the first tick after the key.
  const std::uint64_t f2_start = first_tick_after(0.2);
  ASSERT_FALSE(run.trace.empty());
  EXPECT_EQ(run.trace.front().tick, f2_start);
  const TraceLine stop_after_f2{f2_start + 16 * 73 + 148, TraceLine::Kind::stop, 0, 0};
  bool found = false;
  for (const TraceLine& line : run.trace) {
    found = found || (line.kind == stop_after_f2.kind && line.tick == stop_after_f2.tick);
  }
  EXPECT_TRUE(found) << "F2's tune ends at tick " << stop_after_f2.tick;
}

TEST(KestruneRun, TheMusicBoxHasNoWatchSoPauseHoldsNothing) {
  // With the waltz players' keyboard watch, Pause would hold the program until the next key
  // and swallow F6 with the hold: here F6 plays as though Pause had not been pressed.
  const program_run::Result run = program_run::run(
      musicbox::kestrune_program(),
      {{at_seconds(0.3), {platform::KeyEvent::Kind::pause, 0, 0}},
       function_key_at(at_seconds(0.5), 6), function_key_at(at_seconds(5), 10)});

  EXPECT_EQ(run.status, 0);
  const std::uint64_t start = first_tick_after(0.5);
  std::vector<TraceLine> expected = entries(start, f6_notes);
  expected.push_back({start + 1484, TraceLine::Kind::stop, 0, 0});
  expect_entries(run.trace, expected);
  EXPECT_EQ(run.trace.size(), expected.size());
  EXPECT_EQ(run.end_period, at_seconds(5));
}

TEST(KestruneRun, F10DuringTheLastNoteEndsAtOnceAndSilencesIt) {
  const program_run::Result run = program_run::run(
      musicbox::kestrune_program(),
      {function_key_at(at_seconds(0.5), 6), function_key_at(at_seconds(2.5), 10)});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.end_period, at_seconds(2.5));
  const std::vector<TraceLine> heard = entries(first_tick_after(0.5), f6_notes);
  // Everything up to the half note; its gap never starts and the note is cut short: the
  // speaker goes off at the first tick after the end.
  std::vector<TraceLine> expected(heard.begin(), heard.end() - 1);
  expected.push_back({first_tick_after(2.5), TraceLine::Kind::stop, 0, 0});
  expect_entries(run.trace, expected);
  EXPECT_EQ(run.trace.size(), expected.size());
  const std::uint64_t half_note_end = heard[16].tick + heard[16].length;
  for (const TraceLine& line : run.trace) EXPECT_LT(line.tick, half_note_end);
  expect_screen(run.final_screen, blank_screen());
}

TEST(KestruneRun, AKeyDuringTheLastNoteQueuesTheNextTuneBehindIt) {
  // F2 while F6's half note sounds: F2's first note (item 25: L 16n 37, 523 Hz) follows the
  // half note's gap in the same tick, with no stop between the tunes.
  const program_run::Result run = program_run::run(
      musicbox::kestrune_program(),
      {function_key_at(at_seconds(0.5), 6), function_key_at(at_seconds(2.5), 2),
       function_key_at(at_seconds(8), 10)});
  EXPECT_EQ(run.status, 0);
  std::vector<TraceLine> expected = entries(first_tick_after(0.5), f6_notes);
  const std::vector<TraceLine> f2_first = entries(292 + 1484, {{16, 37}});
  expected.insert(expected.end(), f2_first.begin(), f2_first.end());
  expect_entries(run.trace, expected);
}

TEST(KestruneRun, TheSameKeyAgainPlaysItsTuneAgainFromTheStart) {
  const program_run::Result run = program_run::run(
      musicbox::kestrune_program(),
      {function_key_at(at_seconds(0.5), 6), function_key_at(at_seconds(4), 6),
       function_key_at(at_seconds(8), 10)});
  EXPECT_EQ(run.status, 0);
  std::vector<TraceLine> expected = entries(first_tick_after(0.5), f6_notes);
  expected.push_back({292 + 1484, TraceLine::Kind::stop, 0, 0});
  const std::vector<TraceLine> again = entries(first_tick_after(4), f6_notes);
  expected.insert(expected.end(), again.begin(), again.end());
  expected.push_back({first_tick_after(4) + 1484, TraceLine::Kind::stop, 0, 0});
  expect_entries(run.trace, expected);
  EXPECT_EQ(run.trace.size(), expected.size());
}

TEST(KestruneRun, ATuneWithoutItsEndCodeEndsInOutOfData) {
  // Only a tune book without end codes could read past the list's end.
  services::Program program = musicbox::kestrune_program();
  program.data = [] { return services::DataList{{1261, " 19"}}; };
  const program_run::Result run =
      program_run::run(program, {function_key_at(at_seconds(0.5), 1)});
  EXPECT_EQ(run.status, services::exit_status::run_time_error);
  EXPECT_NE(run.console.find("\r\nOut of DATA in module KESTRUNE at address "), std::string::npos)
      << run.console;
  // The run ends at once, without a closing prompt (the headless console counts as
  // redirected), and the note queued just before is dropped: it never sounds in full.
  EXPECT_EQ(run.end_period, at_seconds(0.5));
  for (const TraceLine& line : run.trace) {
    EXPECT_NE(line.kind, TraceLine::Kind::gap);
    EXPECT_LT(line.tick, first_tick_after(0.5) + 64);
  }
}

struct TuneCase {
  int key;
  int notes;
  int eighths;
  int quarters;
  int halves;
};

void PrintTo(const TuneCase& c, std::ostream* out) { *out << "F" << c.key; }

class KestruneTunes : public testing::TestWithParam<TuneCase> {};

// Every tune sounds its notes back to back, each note followed by the gap of its length,
// with pitches of the tune book's note numbers only.
TEST_P(KestruneTunes, EachKeyPlaysItsTuneBackToBack) {
  const TuneCase& c = GetParam();
  const program_run::Result run = program_run::run(
      musicbox::kestrune_program(),
      {function_key_at(at_seconds(0.1), c.key), function_key_at(at_seconds(20), 10)});
  EXPECT_EQ(run.status, 0);
  ASSERT_FALSE(run.trace.empty());

  std::map<int, int> by_length;
  std::uint64_t tick = first_tick_after(0.1);
  std::set<int> divisors;
  for (const auto& [note, hz] : note_hz) divisors.insert(1193180 / hz);
  for (std::size_t i = 0; i + 1 < run.trace.size(); i += 2) {
    const TraceLine& note = run.trace[i];
    const TraceLine& gap = run.trace[i + 1];
    SCOPED_TRACE("trace line " + std::to_string(i + 1));
    ASSERT_EQ(note.kind, TraceLine::Kind::note);
    ASSERT_EQ(gap.kind, TraceLine::Kind::gap);
    EXPECT_EQ(note.tick, tick);
    EXPECT_EQ(gap.tick, tick + note.length);
    EXPECT_EQ(divisors.count(note.divisor), 1u) << "divisor " << note.divisor;
    EXPECT_EQ(gap.divisor, 18);
    int length = 0;
    for (const auto& [l, t] : ticks_of_length) {
      if (t.sounding == note.length) {
        length = l;
        EXPECT_EQ(gap.length, t.gap);
      }
    }
    ++by_length[length];
    tick = gap.tick + gap.length;
  }
  EXPECT_EQ(run.trace.size(), 2u * c.notes + 1);
  EXPECT_EQ(run.trace.back().kind, TraceLine::Kind::stop);
  EXPECT_EQ(run.trace.back().tick, tick);
  EXPECT_EQ(by_length[16], c.notes - c.eighths - c.quarters - c.halves);
  EXPECT_EQ(by_length[8], c.eighths);
  EXPECT_EQ(by_length[4], c.quarters);
  EXPECT_EQ(by_length[2], c.halves);
  EXPECT_EQ(by_length[0], 0);
}

INSTANTIATE_TEST_SUITE_P(NineKeys, KestruneTunes,
                         testing::Values(TuneCase{1, 79, 0, 0, 0}, TuneCase{2, 17, 1, 0, 0},
                                         TuneCase{3, 31, 1, 0, 0}, TuneCase{4, 63, 1, 0, 0},
                                         TuneCase{5, 25, 0, 1, 0}, TuneCase{6, 9, 4, 0, 1},
                                         TuneCase{7, 32, 0, 0, 0}, TuneCase{8, 25, 0, 1, 0},
                                         TuneCase{9, 98, 0, 0, 0}),
                         [](const testing::TestParamInfo<TuneCase>& info) {
                           return "F" + std::to_string(info.param.key);
                         });

TEST(KestruneRun, F5AndF8SoundTheSame) {
  const auto notes_of = [](int key) {
    const program_run::Result run = program_run::run(
        musicbox::kestrune_program(),
        {function_key_at(at_seconds(0.1), key), function_key_at(at_seconds(10), 10)});
    std::vector<std::pair<int, int>> sounds;
    for (const TraceLine& line : run.trace) sounds.emplace_back(line.divisor, line.length);
    return sounds;
  };
  const auto f5 = notes_of(5);
  EXPECT_EQ(f5.size(), 51u);  // 25 notes, 25 gaps, the stop
  EXPECT_EQ(f5, notes_of(8));
}

TEST(KestruneBinary, HeadlessF6ThenF10WritesTheTrace) {
  std::vector<TraceLine> expected = entries(292, f6_notes);
  expected.push_back({292 + 1484, TraceLine::Kind::stop, 0, 0});
  program_run::expect_binary_run("kestrune", "--headless --keys=F6@0.5,F10@5", "@1", expected,
                                 music_box_screen(6, "cursor 25 43 hidden"));
}

}  // namespace
