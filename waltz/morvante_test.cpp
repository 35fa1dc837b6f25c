#include "waltz/morvante.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <numeric>
#include <utility>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#include "tests/support/waltz_screens.h"

namespace {

using program_run::expect_entries;
using program_run::expect_screen;
using program_run::TraceLine;
using waltz_expected::closing_wait_end;

TEST(MorvanteNoteFrequency, TableFromTheSinglePrecisionFactors) {
  const std::array<int, 89> expected{
      32767, 32767, 32767, 32767, 32767, 32767, 32767,                    // 0 to 6
      39,    41,    44,    46,    49,    52,    55,    59,    62,   66,    // 7 to 16
      70,    74,    78,    83,    88,    93,    99,    105,   111,  118,   // 17 to 26
      125,   133,   141,   149,   158,   167,   177,   188,   199,  211,   // 27 to 36
      224,   237,   252,   267,   283,   300,   318,   337,   357,  379,   // 37 to 46
      401,   425,   451,   478,   507,   537,   569,   603,   639,  678,   // 47 to 56
      719,   762,   807,   856,   907,   962,   1019,  1080,  1145, 1214,  // 57 to 66
      1287,  1364,  1446,  1533,  1625,  1722,  1825,  1935,  2051, 2174,  // 67 to 76
      2304,  2443,  2589,  2745,  2909,  3084,  3269,  3465,  3673, 3893,  // 77 to 86
      4127,  4374};                                                       // 87 to 88
  const waltz::NoteFrequencies table = waltz::morvante_note_frequency();
  for (int n = 0; n <= 88; ++n) EXPECT_EQ(table[n], expected[n]) << "note " << n;
}

// The tune as pairs of note number and length in clock ticks, the end pair left out.
const std::vector<std::pair<int, int>> tune{
    {42, 4}, {46, 4}, {49, 4}, {49, 4}, {0, 4},  {61, 2}, {0, 2},  {61, 2}, {0, 6},  {58, 2},
    {0, 2},  {58, 2}, {0, 6},  {42, 4}, {42, 4}, {46, 4}, {49, 4}, {49, 4}, {0, 4},  {61, 2},
    {0, 2},  {61, 2}, {0, 6},  {59, 2}, {0, 2},  {59, 2}, {0, 6},  {41, 4}, {41, 4}, {44, 4},
    {51, 4}, {51, 4}, {0, 4},  {63, 2}, {0, 2},  {63, 2}, {0, 6},  {59, 2}, {0, 2},  {59, 2},
    {0, 6},  {41, 4}, {41, 4}, {44, 4}, {51, 4}, {51, 4}, {0, 4},  {63, 2}, {0, 2},  {63, 2},
    {0, 6},  {58, 2}, {0, 2},  {58, 2}, {0, 6},  {42, 4}, {42, 4}, {46, 4}, {49, 4}, {54, 4},
    {0, 4},  {66, 2}, {0, 2},  {66, 2}, {0, 6},  {61, 2}, {0, 2},  {61, 2}, {0, 6},  {42, 4},
    {42, 4}, {46, 4}, {49, 4}, {54, 4}, {0, 4},  {66, 2}, {0, 2},  {66, 2}, {0, 6},  {63, 2},
    {0, 2},  {63, 2}, {0, 6},  {44, 4}, {44, 4}, {47, 4}, {51, 2}, {0, 2},  {51, 14}, {0, 2},
    {48, 4}, {49, 4}, {58, 16}, {54, 4}, {46, 4}, {46, 8}, {44, 4}, {51, 8}, {49, 4}, {42, 4},
    {0, 2},  {42, 2}, {42, 4}, {0, 8},  {49, 2}, {0, 2},  {47, 2}, {0, 6},  {49, 2}, {0, 2},
    {47, 2}, {0, 6},  {49, 4}, {58, 16}, {56, 4}, {49, 2}, {0, 2},  {46, 2}, {0, 6},  {49, 2},
    {0, 2},  {46, 2}, {0, 6},  {49, 4}, {56, 16}, {54, 4}, {49, 2}, {0, 2},  {47, 2}, {0, 6},
    {49, 2}, {0, 2},  {47, 2}, {0, 6},  {49, 4}, {58, 16}, {56, 4}, {49, 4}, {54, 4}, {56, 4},
    {58, 4}, {61, 8}, {59, 4}, {58, 2}, {58, 2}, {58, 4}, {56, 2}, {0, 2},  {54, 4}, {0, 8}};

// The frequencies of the note numbers the tune uses; 0 is the inaudible rest.
const std::map<int, int> frequency_of{
    {0, 32767}, {41, 283}, {42, 300}, {44, 337}, {46, 379},  {47, 401},  {48, 425},  {49, 451},
    {51, 507},  {54, 603}, {56, 678}, {58, 762}, {59, 807}, {61, 907}, {63, 1019}, {66, 1214}};

constexpr int ticks_per_clock_tick = 33;  // one clock tick of duration: 22 units, 33 ticks
constexpr std::uint16_t pause_divisor = 1193180 / 32767;  // 36

// The playback tick at which note j (from 1) begins: playback starts at tick 1, and every
// note before it sounds for its length and then a one-tick pause.
std::uint64_t note_start(int j) {
  int ticks = 0;
  for (int i = 0; i < j - 1; ++i) ticks += (tune[i].second + 1) * ticks_per_clock_tick;
  return 1 + static_cast<std::uint64_t>(ticks);
}

// The trace lines of the first `notes` notes with their pauses, back to back from tick 1.
std::vector<TraceLine> expected_entries(int notes) {
  std::vector<TraceLine> lines;
  std::uint64_t tick = 1;
  for (int j = 0; j < notes; ++j) {
    const auto length = static_cast<std::uint16_t>(tune[j].second * ticks_per_clock_tick);
    const auto divisor = static_cast<std::uint16_t>(1193180 / frequency_of.at(tune[j].first));
    lines.push_back({tick, TraceLine::Kind::note, divisor, length});
    tick += length;
    lines.push_back({tick, TraceLine::Kind::note, pause_divisor, ticks_per_clock_tick});
    tick += ticks_per_clock_tick;
  }
  return lines;
}

TEST(MorvanteRun, PlaysTheWholeWaltzThenWaitsTwoSecondsAndEnds) {
  // Dumps inside notes 3, 4, 5, 148 and 149: each shows the count of the note after it, the
  // program being one note and its pause ahead of what is heard.
  const std::vector<std::uint64_t> dump_at{
      program_run::at_tick(note_start(3) + 60), program_run::at_tick(note_start(4) + 60),
      program_run::at_tick(note_start(5) + 60), program_run::at_tick(note_start(148) + 30),
      program_run::at_tick(note_start(149) + 30)};
  const program_run::Result run = program_run::run(waltz::morvante_program(), {}, dump_at);

  EXPECT_EQ(run.status, 0);
  std::vector<TraceLine> expected = expected_entries(150);
  // 588 ticks of notes and 150 of pauses: the speaker goes off when the last pause ends.
  const std::uint64_t end_tick = 1 + 738 * ticks_per_clock_tick;
  expected.push_back({end_tick, TraceLine::Kind::stop, 0, 0});
  expect_entries(run.trace, expected);
  EXPECT_EQ(run.trace.size(), expected.size());

  // Count 4 (16 / 4) during note 3: two full cells. Count 5 (20 / 4) during note 4, and
  // still 5 (22 / 4, floored) during note 5.
  expect_screen(run.dumps[0], waltz_expected::screen(waltz_expected::morvante, 4,
                                                     "cursor 12 6 hidden"));
  expect_screen(run.dumps[1], waltz_expected::screen(waltz_expected::morvante, 5,
                                                     "cursor 12 7 hidden"));
  expect_screen(run.dumps[2], waltz_expected::screen(waltz_expected::morvante, 5,
                                                     "cursor 12 7 hidden"));
  // Count 145 (580 / 4) during note 148; then 147 at once, 146 is never shown.
  expect_screen(run.dumps[3], waltz_expected::screen(waltz_expected::morvante, 145,
                                                     "cursor 12 77 hidden"));
  expect_screen(run.dumps[4], waltz_expected::screen(waltz_expected::morvante, 147,
                                                     "cursor 12 78 hidden"));
  expect_screen(run.final_screen,
                waltz_expected::screen(waltz_expected::morvante, 147, "cursor 23 1 shown"));

  // The last sound_tone returns one tick before the final rest begins; the end pair is read
  // and the closing wait runs its full 2 seconds.
  EXPECT_EQ(run.end_period, closing_wait_end(program_run::at_tick(note_start(150) - 1)));
}

TEST(MorvanteRun, AKeyStopsTheMusicAtTheNextPollAndTheQueuedNoteStillSounds) {
  // A key during note 13 is seen by the poll of note 15's pass, which comes one tick
  // before note 14 begins: notes 1 to 14 and their pauses are handed over.
  const std::uint64_t key_time = program_run::at_tick(note_start(13) + 20);
  const program_run::Result run =
      program_run::run(waltz::morvante_program(), {program_run::key_at(key_time, 'x', 45)});
  // The bar keeps the count of note 14 (elapsed 48), the last one drawn.
  waltz_expected::expect_stopped_by_key(run, waltz_expected::morvante, expected_entries(14),
                                        note_start(15), 12, note_start(14) - 1);
}

TEST(MorvanteRun, AKeyDuringTheClosingWaitEndsItAndDropsWhatIsStillQueued) {
  const std::uint64_t first_key = program_run::at_tick(note_start(13) + 20);
  // Note 14 is sounding while the closing wait runs; the second key cuts it short.
  const std::uint64_t second_key = program_run::at_tick(note_start(14) + 10);
  const program_run::Result run = program_run::run(
      waltz::morvante_program(),
      {program_run::key_at(first_key, 'x', 45), program_run::key_at(second_key, 'y', 21)});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.end_period, second_key);
  // Nothing after note 14 starts: its pause is dropped, and the note is cut short, the
  // speaker going off at the first tick after the end.
  const std::vector<TraceLine> heard = expected_entries(14);
  std::vector<TraceLine> expected(heard.begin(), heard.end() - 1);
  expected.push_back({second_key / platform::playback_tick_periods + 1, TraceLine::Kind::stop, 0, 0});
  expect_entries(run.trace, expected);
  EXPECT_EQ(run.trace.size(), expected.size());
  for (const TraceLine& line : run.trace) {
    EXPECT_LT(line.tick, note_start(14) + tune[13].second * ticks_per_clock_tick);
  }
  expect_screen(run.final_screen,
                waltz_expected::screen(waltz_expected::morvante, 12, "cursor 23 1 shown"));
}

TEST(MorvanteRun, AKeyWaitingAtTheStartEndsItBeforeTheFirstNote) {
  const program_run::Result run =
      program_run::run(waltz::morvante_program(), {program_run::key_at(0, 13, 28)});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.trace.empty());
  expect_screen(run.final_screen,
                waltz_expected::screen(waltz_expected::morvante, 0, "cursor 23 1 shown"));
  EXPECT_EQ(run.end_period, closing_wait_end(0));
}

TEST(MorvanteRun, PauseHoldsThePlayerWhileTheQueueRunsDryAndTheKeyEndingItIsSwallowed) {
  platform::KeyEvent pause;
  pause.kind = platform::KeyEvent::Kind::pause;
  const std::uint64_t pause_at = program_run::at_seconds(1.0);
  const std::uint64_t resume_at = program_run::at_seconds(3.0);
  const program_run::Result run = program_run::run(
      waltz::morvante_program(), {{pause_at, pause}, program_run::key_at(resume_at, 'a', 30)});

  // The key that ends the hold does not stop the music: the whole waltz is heard.
  EXPECT_EQ(run.status, 0);
  const std::vector<TraceLine> all = expected_entries(150);
  std::vector<TraceLine> sounds;
  std::vector<std::uint64_t> stops;
  for (const TraceLine& line : run.trace) {
    if (line.kind == TraceLine::Kind::stop) {
      stops.push_back(line.tick);
    } else {
      sounds.push_back(line);
    }
  }
  ASSERT_EQ(sounds.size(), all.size());
  ASSERT_EQ(stops.size(), 2u);
  // Held, the queued notes play out and the speaker goes off before the hold ends; the
  // first note handed over after it begins at the next tick.
  EXPECT_GT(stops[0], pause_at / platform::playback_tick_periods);
  EXPECT_LT(stops[0], resume_at / platform::playback_tick_periods);
  std::size_t resumed = 0;
  for (std::size_t i = 0; i < sounds.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    EXPECT_EQ(sounds[i].divisor, all[i].divisor);
    EXPECT_EQ(sounds[i].length, all[i].length);
    if (i > 0 && sounds[i].tick != sounds[i - 1].tick + sounds[i - 1].length) {
      EXPECT_EQ(resumed, 0u) << "a second break in the music";
      resumed = i;
    }
  }
  ASSERT_GT(resumed, 0u);
  EXPECT_EQ(sounds[resumed - 1].tick + sounds[resumed - 1].length, stops[0]);
  EXPECT_EQ(sounds[resumed].tick, resume_at / platform::playback_tick_periods + 1);
  expect_screen(run.final_screen,
                waltz_expected::screen(waltz_expected::morvante, 147, "cursor 23 1 shown"));
}

TEST(MorvanteRun, ANoteNumberOutsideItsTableIsReportedNotReadFromOutside) {
  services::Program program = waltz::morvante_program();
  program.data = [] { return services::DataList{{1, " 42,4,89,4,-1,-1"}}; };
  // The first note was handed over before the second was looked at.
  waltz_expected::expect_misuse_after_the_first_note(program_run::run(program, {}), "MORVANTE",
                                                     1193180 / 300);
}

TEST(MorvanteBinary, HeadlessRunWritesTheTraceAndTheFinalScreen) {
  waltz_expected::expect_binary_plays_out("morvante", waltz_expected::morvante,
                                          expected_entries(150), 1 + 738 * ticks_per_clock_tick);
}

}  // namespace
