#include "waltz/taskilor.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/test_support.h"
#include "tests/support/waltz_screens.h"

namespace {

using program_run::expect_entries;
using program_run::expect_screen;
using program_run::TraceLine;
using waltz_expected::closing_wait_end;

// The 137 divisors of 32000, note by note.
const std::vector<int> divisors{
    128, 102, 85, 64, 51, 42,  45,  42, 45, 42, 64,  51,   //
    85,  85,  76, 68, 64, 57,  51,  57, 48, 51, 57,  64,   //
    68,  42,  45, 48, 51, 54,  57,  60, 64, 68, 72,  76,   //
    76,  85,  92, 85, 76, 85,  68,  76, 85, 96, 102, 114,  //
    128, 102, 85, 64, 51, 42,  45,  42, 45, 42, 64,  51,   //
    85,  85,  76, 68, 64, 57,  51,  57, 48, 51, 57,  64,   //
    68,  42,  45, 48, 51, 54,  57,  60, 64, 68, 72,  76,   //
    76,  85,  92, 85, 76, 85,  68,  76, 85, 96, 102, 114,  //
    128, 102, 85, 64, 51, 42,  48,  57, 68, 85, 96,  114,  //
    128, 102, 85, 64, 51, 42,  48,  57, 68, 85, 96,  114,  //
    128, 102, 85, 64, 51, 42,  32,  64, 42, 85, 51,  102,  //
    64,  1,   25, 1,  64};

// 32000 / divisor with the fraction dropped.
const std::map<int, int> frequency_of{
    {1, 32000}, {25, 1280}, {32, 1000}, {42, 761}, {45, 711},  {48, 666},  {51, 627},
    {54, 592},  {57, 561},  {60, 533},  {64, 500}, {68, 470},  {72, 444},  {76, 421},
    {85, 376},  {92, 347},  {96, 333},  {102, 313}, {114, 280}, {128, 250}};

constexpr int ticks_per_clock_tick = 33;

// Clock ticks of note i (from 1): 50 sixteenths are 3 ticks; the last five come from the
// first data line, 180 -> 11, 100 -> 6, 254 -> 15.
int clock_ticks(int i) {
  static const int last_five[] = {11, 6, 11, 6, 15};
  return i <= 132 ? 3 : last_five[i - 133];
}

// The playback tick at which note i begins: back to back from tick 1, no pauses.
std::uint64_t note_start(int i) {
  std::uint64_t tick = 1;
  for (int k = 1; k < i; ++k) tick += static_cast<std::uint64_t>(clock_ticks(k)) * ticks_per_clock_tick;
  return tick;
}

std::vector<TraceLine> expected_entries(int notes) {
  std::vector<TraceLine> lines;
  for (int i = 1; i <= notes; ++i) {
    lines.push_back({note_start(i), TraceLine::Kind::note,
                     static_cast<std::uint16_t>(1193180 / frequency_of.at(divisors[i - 1])),
                     static_cast<std::uint16_t>(clock_ticks(i) * ticks_per_clock_tick)});
  }
  return lines;
}

TEST(TaskilorRun, PlaysTheWholeWaltzThenWaitsTwoSecondsAndEnds) {
  // Each dump falls inside a note and shows the count two notes on: show_progress runs
  // before the poll and the sound_tone of its note, which returns one tick before the note
  // two places earlier ends.
  const std::vector<std::uint64_t> dump_at{program_run::at_tick(note_start(10) + 50),
                                           program_run::at_tick(note_start(134) + 50),
                                           program_run::at_tick(note_start(135) + 50)};
  const program_run::Result run = program_run::run(waltz::taskilor_program(), {}, dump_at);

  EXPECT_EQ(run.status, 0);
  std::vector<TraceLine> expected = expected_entries(137);
  expected.push_back({1 + 445 * ticks_per_clock_tick, TraceLine::Kind::stop, 0, 0});
  expect_entries(run.trace, expected);
  EXPECT_EQ(run.trace.size(), expected.size());

  expect_screen(run.dumps[0],
                waltz_expected::screen(waltz_expected::taskilor, 12, "cursor 12 12 hidden"));
  expect_screen(run.dumps[1],
                waltz_expected::screen(waltz_expected::taskilor, 136, "cursor 12 74 hidden"));
  expect_screen(run.dumps[2],
                waltz_expected::screen(waltz_expected::taskilor, 137, "cursor 12 75 hidden"));
  expect_screen(run.final_screen,
                waltz_expected::screen(waltz_expected::taskilor, 137, "cursor 23 1 shown"));
  // The last note is handed over one tick before note 136 begins; no poll follows.
  EXPECT_EQ(run.end_period, closing_wait_end(program_run::at_tick(note_start(136) - 1)));
}

TEST(TaskilorRun, ShiftAloneDuringTheClosingWaitEndsItAndCutsTheLastNote) {
  platform::KeyEvent shift;
  shift.kind = platform::KeyEvent::Kind::modifier;
  const std::uint64_t shift_at = program_run::at_tick(note_start(137) + 100);
  const program_run::Result run = program_run::run(waltz::taskilor_program(), {{shift_at, shift}});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.end_period, shift_at);
  expect_entries(run.trace, expected_entries(137));
  // The final 500 Hz note would sound 495 ticks; it is dropped at the end.
  for (const TraceLine& line : run.trace) EXPECT_LT(line.tick, note_start(137) + 495);
}

TEST(TaskilorRun, PauseHoldsThePlayerAndTheKeyEndingTheHoldDoesNotStopIt) {
  platform::KeyEvent pause;
  pause.kind = platform::KeyEvent::Kind::pause;
  const std::uint64_t resume_at = program_run::at_seconds(4.0);
  const program_run::Result run =
      program_run::run(waltz::taskilor_program(),
                       {{program_run::at_tick(note_start(10) + 20), pause},
                        program_run::key_at(resume_at, 'a', 30)});
  EXPECT_EQ(run.status, 0);
  const std::vector<TraceLine> all = expected_entries(137);
  std::vector<TraceLine> notes;
  int stops = 0;
  for (const TraceLine& line : run.trace) {
    if (line.kind == TraceLine::Kind::stop) {
      ++stops;
    } else {
      notes.push_back(line);
    }
  }
  // Held, the notes already queued play out and the speaker goes off once; every note is
  // still heard, the first after the hold from the tick after the key.
  EXPECT_EQ(stops, 2);
  ASSERT_EQ(notes.size(), all.size());
  int resumed = 0;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(notes[i].divisor, all[i].divisor) << "note " << i + 1;
    EXPECT_EQ(notes[i].length, all[i].length) << "note " << i + 1;
    if (notes[i].tick == resume_at / platform::playback_tick_periods + 1) ++resumed;
  }
  EXPECT_EQ(resumed, 1);
  expect_screen(run.final_screen,
                waltz_expected::screen(waltz_expected::taskilor, 137, "cursor 23 1 shown"));
}

TEST(TaskilorRun, AKeyStopsTheMusicWithTheBarAlreadyShowingTheNoteNotPlayed) {
  // A key during note 20 is seen by the poll of note 23's pass, after show_progress(23):
  // notes 1 to 22 are handed over and still sound during the closing wait.
  const std::uint64_t key_time = program_run::at_tick(note_start(20) + 20);
  const program_run::Result run =
      program_run::run(waltz::taskilor_program(), {program_run::key_at(key_time, ' ', 57)});
  waltz_expected::expect_stopped_by_key(run, waltz_expected::taskilor, expected_entries(22),
                                        note_start(23), 23, note_start(21) - 1);
}

TEST(TaskilorRun, AKeyDuringTheClosingWaitEndsItAndDropsWhatIsStillQueued) {
  const std::uint64_t first_key = program_run::at_tick(note_start(20) + 20);
  const std::uint64_t second_key = program_run::at_tick(note_start(22) + 10);
  const program_run::Result run = program_run::run(
      waltz::taskilor_program(),
      {program_run::key_at(first_key, ' ', 57), program_run::key_at(second_key, 27, 1)});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.end_period, second_key);
  expect_entries(run.trace, expected_entries(22));
  for (const TraceLine& line : run.trace) EXPECT_LT(line.tick, note_start(23));
}

TEST(TaskilorRun, AKeyWaitingAtTheStartLeavesTheFirstHalfCellAndNoSound) {
  const program_run::Result run =
      program_run::run(waltz::taskilor_program(), {program_run::key_at(0, 'q', 16)});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.trace.empty());
  expect_screen(run.final_screen,
                waltz_expected::screen(waltz_expected::taskilor, 1, "cursor 23 1 shown"));
  EXPECT_EQ(run.end_period, closing_wait_end(0));
}

TEST(TaskilorRun, ADivisorOfZeroIsReportedNotDividedBy) {
  services::Program program = waltz::taskilor_program();
  program.data = [] {
    // 137 divisors, the second of them 0.
    return services::DataList{{367, " 180,100,180,100,254"},
                              {368, " 64,0,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,"
                                    "64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,"
                                    "64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,"
                                    "64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,"
                                    "64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,"
                                    "64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,"
                                    "64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64"}};
  };
  waltz_expected::expect_misuse_after_the_first_note(program_run::run(program, {}), "TASKILOR",
                                                     1193180 / 500);
}

TEST(TaskilorBinary, HeadlessRunWritesTheTraceAndTheFinalScreen) {
  waltz_expected::expect_binary_plays_out("taskilor", waltz_expected::taskilor,
                                          expected_entries(137), 1 + 445 * ticks_per_clock_tick);
}

}  // namespace
