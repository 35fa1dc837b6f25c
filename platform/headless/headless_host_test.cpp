/*
 * Drives the headless host through scripted runs and checks what it reports in virtual time and
 * what it leaves on disk. A typical test builds the host from a config, attaches a scheduled clock
 * if it needs sound, and then calls wait, which moves time, hands ticks to the clock, brings keys
 * due and may end the run by throwing RunStopped. Tests that need files take a scratch directory
 * from the fixture, call finish after the last wait, and compare the file contents and the
 * directory listing. Times are counted in timer periods, so expected values are exact integers
 * rather than tolerances, except where rendered samples are measured.
 */
#include "platform/headless/headless_host.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/scripted_clock.h"
#include "tests/support/test_support.h"

namespace platform::headless {
namespace {

namespace fs = std::filesystem;

// Both are in timer periods, the unit of now() and of deadlines. The first clock tests write a
// tick out as 2048, so a change of tick length shows up there first.
constexpr std::uint64_t tick = playback_tick_periods;
constexpr std::uint64_t second = timer_hz;

using platform::audio::ScheduledClock;

KeyEvent keystroke(std::uint8_t character, std::uint8_t scan) {
  return {KeyEvent::Kind::keystroke, character, scan};
}

using test_support::read_file;

// Gives a test a directory to itself, so the listing from files() can be compared with the full
// set of expected outputs and a stray temporary file fails the test.
class TempDir : public testing::Test {
 protected:
  // Returns bare names, folders included. They are sorted because directory iteration has no
  // defined order, and the tests compare against lists written alphabetically.
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Must stay above dir_: members are initialized in order of declaration, and dir_ takes its path
  // from this one.
  const test_support::ScratchDir scratch_{"headless_host_test"};
  const fs::path dir_ = scratch_.path();
};

TEST(HeadlessClock, StartsAtZeroAndAWaitForATickEndsOnTheNextBoundary) {
  HeadlessHost host({});
  ScheduledClock clock;
  host.attach_playback(&clock);
  EXPECT_EQ(host.now(), 0u);
  host.wait({.tick = true});
  EXPECT_EQ(host.now(), 2048u);
  host.wait({.tick = true});
  EXPECT_EQ(host.now(), 4096u);
  // Tick numbers are the boundary divided by 2048, so the first tick a clock sees is 1, at period
  // 2048; none is run for time zero.
  EXPECT_EQ(clock.ticks, (std::vector<std::uint64_t>{1, 2}));
}

TEST(HeadlessClock, ADeadlineRunsEveryTickBoundaryPassed) {
  HeadlessHost host({});
  ScheduledClock clock;
  host.attach_playback(&clock);
  host.wait({.deadline = 10'000});  // boundaries 2048, 4096, 6144, 8192 lie before it
  EXPECT_EQ(host.now(), 10'000u);
  EXPECT_EQ(clock.ticks, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  // 5 * 2048 = 10240: a boundary that falls on the deadline is run within this wait, not left to
  // the next one.
  host.wait({.deadline = 10'240});  // exactly on boundary 5
  EXPECT_EQ(clock.ticks.back(), 5u);
  host.wait({.deadline = 5});  // already passed: no time moves
  EXPECT_EQ(host.now(), 10'240u);
}

TEST(HeadlessClock, TicksRunWithNoClockAttachedAndTheClockSeesTheirRealIndex) {
  HeadlessHost host({});
  // Ticks 1 to 3 pass unheard. The clock attached afterwards must start with 4, because numbering
  // follows virtual time and not the moment of attaching.
  host.wait({.deadline = 3 * tick});
  ScheduledClock clock;
  host.attach_playback(&clock);
  host.wait({.tick = true});
  EXPECT_EQ(clock.ticks, (std::vector<std::uint64_t>{4}));
  // Detaching stops the calls but not time: tick 5 still ends the wait below, while the clock's
  // list stays at one entry.
  host.attach_playback(nullptr);
  host.wait({.tick = true});
  EXPECT_EQ(clock.ticks.size(), 1u);
  EXPECT_EQ(host.now(), 5 * tick);
}

TEST(HeadlessKeys, AKeyArrivesAtItsTimeAndNotBefore) {
  const KeyEvent f1 = keystroke(0, 59);
  const KeyEvent esc = keystroke(27, 1);
  // Two keys at the same time are allowed, and they must come out in script order.
  HeadlessHost host({.keys = {{second / 2, f1}, {second / 2, esc}}});
  EXPECT_EQ(host.next_key_event(), std::nullopt);
  // With both conditions set, whichever comes first ends the wait: the deadline at a quarter
  // second beats the key at half a second.
  host.wait({.key_event = true, .deadline = second / 4});
  EXPECT_EQ(host.now(), second / 4);
  EXPECT_EQ(host.next_key_event(), std::nullopt);
  host.wait({.key_event = true});
  EXPECT_EQ(host.now(), second / 2);
  EXPECT_EQ(host.next_key_event(), f1);
  host.wait({.key_event = true});  // the second is already due: no time passes
  EXPECT_EQ(host.now(), second / 2);
  EXPECT_EQ(host.next_key_event(), esc);
  EXPECT_EQ(host.next_key_event(), std::nullopt);
}

TEST(HeadlessKeys, WaitingForAKeyRunsTheTicksOnTheWay) {
  // 10 * 2048 + 5 = 20485 lies between boundaries 10 and 11, so the wait has to stop off a
  // boundary, with ten ticks run and the eleventh still to come.
  HeadlessHost host({.keys = {{10 * tick + 5, keystroke('a', 30)}}});
  ScheduledClock clock;
  host.attach_playback(&clock);
  host.wait({.key_event = true});
  EXPECT_EQ(host.now(), 10 * tick + 5);
  EXPECT_EQ(clock.ticks.size(), 10u);
}

TEST(HeadlessIdle, AKeyWaitWithNoScriptLeftEndsTheRunAfterTheIdleLimit) {
  HeadlessHost host({});
  try {
    host.wait({.key_event = true});
    FAIL() << "the wait returned";
  } catch (const RunStopped& stop) {
    EXPECT_EQ(stop.exit_status(), 4);
    EXPECT_NE(std::string(stop.what()).find("no scripted key left"), std::string::npos);
  }
  // The host can still be asked for the time after it threw. The whole default idle limit has
  // passed, since nothing sounded and no key was scripted.
  EXPECT_EQ(host.now(), 60 * second);
}

TEST(HeadlessIdle, IdleTimeCountsFromTheLastKeyAndAcrossWaits) {
  HeadlessHost host({.keys = {{2 * second, keystroke(13, 28)}}, .idle_limit = 10 * second});
  host.wait({.key_event = true});
  ASSERT_TRUE(host.next_key_event());
  host.wait({.key_event = true, .deadline = 5 * second});  // idle, but the deadline comes first
  EXPECT_EQ(host.now(), 5 * second);
  // The 3 seconds already idled in the wait before count too: the stop comes at 2 + 10 = 12
  // seconds, not at 5 + 10 = 15.
  EXPECT_THROW(host.wait({.key_event = true}), RunStopped);
  EXPECT_EQ(host.now(), 12 * second);
}

TEST(HeadlessIdle, SoundStillPlayingIsNotIdle) {
  // One note of 100 ticks from tick 1: the idle limit starts once it is over.
  ScheduledClock clock({{1, true, 1193, 100}});
  HeadlessHost host({.idle_limit = 50 * tick});
  host.attach_playback(&clock);
  bool stopped = false;
  // Waits may return while the note sounds, so the test keeps asking. The bound turns a run that
  // would never stop into a failure instead of a hang.
  for (int i = 0; i < 1000 && !stopped; ++i) {
    try {
      host.wait({.key_event = true});
    } catch (const RunStopped&) {
      stopped = true;
    }
  }
  ASSERT_TRUE(stopped);
  // The note starts at tick 1 and lasts 100, so it is over at tick 101; 50 idle ticks later the
  // run ends.
  EXPECT_EQ(host.now(), (101 + 50) * tick);
}

TEST(HeadlessIdle, KeysLeftUntakenDoNotKeepARunAlive) {
  // The program never asks for the key at 1 s and only sleeps in half seconds: idling
  // starts once no key is still to come.
  HeadlessHost host({.keys = {{second, keystroke('x', 45)}}, .idle_limit = 10 * second});
  std::uint64_t deadline = 0;
  bool stopped = false;
  for (int i = 0; i < 1000 && !stopped; ++i) {
    deadline += second / 2;
    try {
      // No key is asked for here, yet the idle limit applies to a wait with only a deadline as
      // well. The key is due at 1 second and never taken, so the end comes at 1 + 10 = 11 seconds.
      host.wait({.deadline = deadline});
    } catch (const RunStopped& stop) {
      EXPECT_EQ(stop.exit_status(), 4);
      stopped = true;
    }
  }
  ASSERT_TRUE(stopped);
  EXPECT_EQ(host.now(), 11 * second);
}

TEST(HeadlessIdle, AWaitForNothingNeverHangs) {
  HeadlessHost host({.idle_limit = 3 * tick});
  int waits = 0;
  // A wait with no condition has nothing to end it. It may return or throw, but repeated waits
  // must use up the three ticks of idle limit before the count reaches 100.
  EXPECT_THROW(
      while (waits < 100) {
        host.wait({});
        ++waits;
      },
      RunStopped);
  EXPECT_LT(waits, 100);
}

TEST(HeadlessScreen, StartsBlankWithTheCursorAtTheTopLeftAsFound) {
  HeadlessHost host({});
  const ScreenImage image = host.initial_screen();
  for (const Cell& cell : image.cells) {
    ASSERT_EQ(cell.code, 32);
    ASSERT_EQ(cell.attribute, 0x07);
  }
  EXPECT_EQ(image.cursor_row, 1);
  EXPECT_EQ(image.cursor_column, 1);
  EXPECT_EQ(image.cursor, CursorLook::as_found);
}

TEST(HeadlessScreen, KeepsWhatWasPresentedNotLaterUnpresentedChanges) {
  HeadlessHost host({});
  ScreenImage image = host.initial_screen();
  image.at(3, 4) = {'X', 0x1E};
  host.present(image);
  // Changes the caller's image after it was presented. The host must hold its own copy, or the
  // check below would see 'Y'.
  image.at(3, 4) = {'Y', 0x70};
  EXPECT_EQ(host.screen().at(3, 4), (Cell{'X', 0x1E}));
}

TEST(HeadlessConsole, CapturesOrPassesThrough) {
  std::string captured;
  HeadlessHost host({.console_redirected = false, .console_capture = &captured});
  // The message is split over two calls to show that the capture appends, adds no line end of its
  // own and keeps the \r\n bytes as given.
  host.write_console("\r\nIllegal function call");
  host.write_console(" in module X\r\n");
  EXPECT_EQ(captured, "\r\nIllegal function call in module X\r\n");
  EXPECT_FALSE(host.console_redirected());
  EXPECT_TRUE(HeadlessHost({}).console_redirected());
}

TEST(ScreenDumpFormat, CharactersAttributesAndCursor) {
  ScreenImage image;
  image.at(1, 1) = {'A', 0x1F};
  image.at(1, 2) = {0xDB, 0x8E};  // full block, blinking yellow on black
  image.at(25, 80) = {0x0E, 0x07};
  image.at(13, 40) = {0x00, 0x00};
  image.cursor_row = 25;
  image.cursor_column = 80;
  image.cursor = CursorLook::hidden;
  const std::string dump = format_screen_dump(image);

  std::vector<std::string> lines;
  std::stringstream in(dump);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // 25 lines of characters, 25 of attributes and the cursor line. The final line end adds no empty
  // line, because getline stops there.
  ASSERT_EQ(lines.size(), 51u);
  // Cell codes are turned into Unicode: 0xDB becomes U+2588. The line holds 80 characters but more
  // than 80 bytes, so its size in bytes says nothing about its width.
  EXPECT_EQ(lines[0], "A\u2588" + std::string(78, ' '));
  // Row 13 is index 12. Its cell with code 0 must come out as a space, not as a NUL byte in the
  // text.
  EXPECT_EQ(lines[12], std::string(80, ' '));
  EXPECT_EQ(lines[24], std::string(79, ' ') + "\u266B");
  // The two set attributes are followed by 78 untouched cells, which keep the default 07.
  EXPECT_EQ(lines[25], "1F8E" + [] {
    std::string s;
    for (int i = 0; i < 78; ++i) s += "07";
    return s;
  }());
  EXPECT_EQ(lines[25 + 12].substr(78, 4), "0007");
  EXPECT_EQ(lines[49].size(), 160u);
  EXPECT_EQ(lines[50], "cursor 25 80 hidden");
  EXPECT_EQ(dump.back(), '\n');

  image.cursor = CursorLook::as_found;
  EXPECT_NE(format_screen_dump(image).find("cursor 25 80 shown\n"), std::string::npos);
}

TEST_F(TempDir, DumpsCatchTheScreenAtTheirTimeAndAtTheEnd) {
  // The key at 2 seconds ends the run's only wait. The dump at 1 second is passed on the way, and
  // the one at 100 seconds is never reached, so it gets the final screen like the dump without a
  // time.
  HeadlessHost host({.keys = {{2 * second, keystroke('q', 16)}},
                     .dumps = {{(dir_ / "early.txt").string(), second},
                               {(dir_ / "end.txt").string(), std::nullopt},
                               {(dir_ / "late.txt").string(), 100 * second}}});
  ScreenImage image = host.initial_screen();
  image.at(1, 1).code = 'a';
  host.present(image);
  host.wait({.key_event = true});  // passes 1 s with 'a' showing
  ASSERT_TRUE(host.next_key_event());
  image.at(1, 1).code = 'b';
  host.present(image);
  host.finish();

  EXPECT_EQ(read_file(dir_ / "early.txt").substr(0, 1), "a");
  EXPECT_EQ(read_file(dir_ / "end.txt").substr(0, 1), "b");
  EXPECT_EQ(read_file(dir_ / "late.txt").substr(0, 1), "b");
  EXPECT_EQ(read_file(dir_ / "end.txt"), format_screen_dump(image));
  EXPECT_EQ(files(), (std::vector<fs::path>{"early.txt", "end.txt", "late.txt"}));
}

TEST_F(TempDir, ADumpAtTimeZeroShowsWhatWasDrawnBeforeTheFirstWait) {
  // A dump at time 0 cannot be taken in the constructor, where nothing is drawn yet. It is taken
  // once time leaves 0, and the 'y' presented after the stop must not reach it.
  HeadlessHost host({.dumps = {{(dir_ / "zero.txt").string(), 0}}, .idle_limit = tick});
  ScreenImage image = host.initial_screen();
  image.at(1, 1).code = 'z';
  host.present(image);
  EXPECT_THROW(host.wait({.key_event = true}), RunStopped);
  image.at(1, 1).code = 'y';
  host.present(image);
  host.finish();
  EXPECT_EQ(read_file(dir_ / "zero.txt").substr(0, 1), "z");
}

TEST_F(TempDir, TraceHasOneLinePerEntryStartAndPerSwitchOff) {
  // The entries give start tick, sounding or not, divisor and length in ticks. The note at 1 runs
  // into the gap at 10, which yields a gap line and then a stop; the note at 13 ends at 13 + 2 =
  // 15 with a stop alone.
  ScheduledClock clock({{1, true, 2711, 9}, {10, false, 0, 3}, {13, true, 298, 2}});
  HeadlessHost host({.trace_path = (dir_ / "trace.txt").string()});
  host.attach_playback(&clock);
  host.wait({.deadline = 20 * tick});
  host.finish();
  EXPECT_EQ(read_file(dir_ / "trace.txt"),
            "1\tnote\t2711\t9\n"
            "10\tgap\t0\t3\n"
            "10\tstop\n"
            "13\tnote\t298\t2\n"
            "15\tstop\n");
}

TEST_F(TempDir, AnOutputThatCannotBeWrittenIsFoundBeforeTheRun) {
  HeadlessConfig config{.dumps = {{(dir_ / "fine.txt").string(), std::nullopt},
                                  {(dir_ / "missing" / "dump.txt").string(), std::nullopt}},
                        .trace_path = (dir_ / "trace.txt").string()};
  try {
    // The bad path must be found in the constructor, before any virtual time runs. One bad output
    // refuses the whole run, and the two good paths must not leave files behind either.
    HeadlessHost host(std::move(config));
    FAIL() << "the host started";
  } catch (const SetupFailed& e) {
    EXPECT_NE(std::string(e.what()).find("missing/dump.txt"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(files().empty());
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the caller goes on. An existing file is overwritten.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

using test_support::FileSizeLimit;

// The export fails while it is written (a full disk): the dump and trace written fine are
// not put in place either, and the older files stand as they were.
TEST_F(TempDir, AnExportThatFailsLeavesEveryOutputAsItWas) {
  write_text(dir_ / "dump.txt", "old dump");
  write_text(dir_ / "trace.txt", "old trace");
  write_text(dir_ / "x.wav", "old sound");
  bool reported = false;
  {
    // Declared before the host so that it outlasts it, and lifted at the end of the block, before
    // the files are read back.
    FileSizeLimit limit(64 * 1024);  // 10 s at 48 kHz are 1.4 MB
    HeadlessHost host({.dumps = {{(dir_ / "dump.txt").string(), std::nullopt}},
                       .export_path = (dir_ / "x.wav").string(),
                       .trace_path = (dir_ / "trace.txt").string()});
    host.wait({.deadline = 10 * second});
    try {
      host.finish();
    } catch (const std::runtime_error& e) {
      reported = true;
      EXPECT_NE(std::string(e.what()).find("x.wav\": file too large"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(reported);
  EXPECT_EQ(read_file(dir_ / "dump.txt"), "old dump");
  EXPECT_EQ(read_file(dir_ / "trace.txt"), "old trace");
  EXPECT_EQ(read_file(dir_ / "x.wav"), "old sound");
  EXPECT_EQ(files(), (std::vector<fs::path>{"dump.txt", "trace.txt", "x.wav"}));
}

// The last file cannot be put in place (its name became a folder during the run): the ones
// put in place before it are taken back, old contents and all.
TEST_F(TempDir, AFileThatCannotBePutInPlaceTakesTheOthersBack) {
  // Only a.txt exists beforehand, so taking back means two different things: restoring this one
  // and removing the new b.txt and trace.txt.
  write_text(dir_ / "a.txt", "old a");
  HeadlessHost host({.dumps = {{(dir_ / "a.txt").string(), std::nullopt},
                               {(dir_ / "b.txt").string(), std::nullopt}},
                     .export_path = (dir_ / "x.flac").string(),
                     .trace_path = (dir_ / "trace.txt").string()});
  host.wait({.deadline = second});
  // Made after the constructor, so the check at the start passes and the failure comes only when
  // finish puts a file over a folder.
  fs::create_directory(dir_ / "x.flac");
  try {
    host.finish();
    FAIL() << "finish succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("x.flac"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read_file(dir_ / "a.txt"), "old a");
  EXPECT_TRUE(fs::is_directory(dir_ / "x.flac"));
  EXPECT_TRUE(fs::is_empty(dir_ / "x.flac"));
  EXPECT_EQ(files(), (std::vector<fs::path>{"a.txt", "x.flac"}));
}

// A file replaced keeps its mode; a new one gets 0666 less the umask.
TEST_F(TempDir, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirMode) {
  write_text(dir_ / "kept.txt", "old");
  ::chmod((dir_ / "kept.txt").c_str(), 0640);
  // The umask belongs to the whole process, so the old value is kept and set again below, or later
  // tests would create files under the wrong mask.
  const mode_t mask = ::umask(077);
  {
    HeadlessHost host({.dumps = {{(dir_ / "kept.txt").string(), std::nullopt},
                                 {(dir_ / "new.txt").string(), std::nullopt}},
                       .export_path = (dir_ / "new.flac").string()});
    host.finish();
  }
  ::umask(027);
  {
    HeadlessHost host({.trace_path = (dir_ / "other.txt").string()});
    host.finish();
  }
  ::umask(mask);
  // Returns 0 when the file is missing, which matches no expected mode. The new files follow from
  // 0666: less 077 it is 0600, less 027 it is 0640.
  auto mode = [&](const char* name) {
    struct stat info {};
    return ::stat((dir_ / name).c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  EXPECT_EQ(mode("kept.txt"), 0640u);
  EXPECT_EQ(mode("new.txt"), 0600u);
  EXPECT_EQ(mode("new.flac"), 0600u);
  EXPECT_EQ(mode("other.txt"), 0640u);
  // Shows that the file really was replaced; an untouched file would have kept its mode too.
  EXPECT_NE(read_file(dir_ / "kept.txt"), "old");
}

// The export: a WAV read back with libsndfile.
std::vector<float> read_sound(const fs::path& path, int& rate) {
  // libsndfile wants this zeroed before opening for reading and fills it in from the file's
  // header.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // Leaves the rate as the caller set it and returns no samples, so the size checks in the tests
  // fail rather than crash.
  if (file == nullptr) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  // A file that is not mono reports -1, so a check of the rate also checks the channel count.
  rate = info.channels == 1 ? info.samplerate : -1;
  return samples;
}

// Counts neighbouring pairs whose signs differ, two for a full cycle. Zero counts as positive, so
// pure silence gives none, and a range past the end is cut to the samples there are.
int sign_changes(const std::vector<float>& s, std::size_t from, std::size_t to) {
  int changes = 0;
  for (std::size_t i = from + 1; i < to && i < s.size(); ++i) {
    if ((s[i - 1] < 0) != (s[i] < 0)) ++changes;
  }
  return changes;
}

TEST_F(TempDir, ExportRendersTheToneAtItsPitchAndPlace) {
  // 440 Hz (divisor 2711) from tick 1 for 100 ticks, then nothing, for 200 ticks.
  ScheduledClock clock({{1, true, 2711, 100}});
  const fs::path wav = dir_ / "tone.wav";
  {
    HeadlessHost host({.export_path = wav.string(), .rate_hz = 48'000});
    host.attach_playback(&clock);
    host.wait({.deadline = 200 * tick});
    host.attach_playback(nullptr);
    host.finish();
  }
  int rate = 0;
  const std::vector<float> s = read_sound(wav, rate);
  EXPECT_EQ(rate, 48'000);
  // Samples before period 409600: 409600 * 48000 / 1193180 = 16477.6, so 16478.
  ASSERT_EQ(s.size(), 16'478u);
  // Tick 1 (period 2048) falls at sample 82.4: nothing before, the tone from there on.
  float before = 0;
  // Stops at 70, short of the onset at 82, to leave room for the tone's rising edge.
  for (std::size_t i = 0; i < 70; ++i) before = std::max(before, std::fabs(s[i]));
  EXPECT_LT(before, 0.01f);
  std::size_t onset = 0;
  while (onset < s.size() && std::fabs(s[onset]) < 0.1f) ++onset;
  EXPECT_GE(onset, 80u);
  EXPECT_LE(onset, 86u);
  // Ticks 1 to 101 are periods 2048 to 206848, samples 82 to 8321: 100 ticks of
  // 1193180 / 2711 = 440.13 Hz is 75.6 cycles, about 151 sign changes.
  const int changes = sign_changes(s, 100, 8300);
  // The window from 100 to 8300 lies inside the tone: 8200 samples at 48 kHz are 0.1708 s, or 75.2
  // cycles at 440.13 Hz, about 150 changes.
  EXPECT_GE(changes, 149);
  EXPECT_LE(changes, 152);
  // Starts 129 samples after the tone's end, so the output can settle; one last crossing is
  // allowed.
  EXPECT_LE(sign_changes(s, 8450, s.size()), 1);
  float peak = 0;
  for (float x : s) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.2f);  // the default level is a peak of 0.25
  EXPECT_LT(peak, 0.3f);
  EXPECT_EQ(files(), (std::vector<fs::path>{"tone.wav"}));
}

TEST_F(TempDir, ExportingRunsTheSameTicksAsNot) {
  auto trace_of = [&](bool exporting) {
    // Divisor 36 is 1193180 / 36, about 33 kHz, above half the 48 kHz export rate. The trace must
    // list it all the same, with or without an export.
    ScheduledClock clock({{3, true, 1193, 7}, {10, false, 0, 5}, {15, true, 36, 4}});
    HeadlessConfig config;
    config.trace_path = (dir_ / (exporting ? "t1.txt" : "t0.txt")).string();
    if (exporting) config.export_path = (dir_ / "x.flac").string();
    HeadlessHost host(std::move(config));
    host.attach_playback(&clock);
    for (int i = 0; i < 30; ++i) host.wait({.tick = true});
    EXPECT_EQ(host.now(), 30 * tick);
    host.finish();
    EXPECT_EQ(clock.ticks.size(), 30u);
    return read_file(dir_ / (exporting ? "t1.txt" : "t0.txt"));
  };
  const std::string plain = trace_of(false);
  EXPECT_EQ(plain, "3\tnote\t1193\t7\n10\tgap\t0\t5\n10\tstop\n15\tnote\t36\t4\n19\tstop\n");
  // The second run writes its own trace file, so the comparison cannot read the first run's output
  // by mistake.
  EXPECT_EQ(trace_of(true), plain);
  int rate = 0;
  // 30 ticks end at period 61440: 61440 * 48000 / 1193180 = 2471.6, so 2472 samples.
  EXPECT_EQ(read_sound(dir_ / "x.flac", rate).size(), 2'472u);
}

TEST_F(TempDir, AnExportThatCannotBeOpenedRefusesToStart) {
  HeadlessConfig config;
  config.export_path = (dir_ / "missing" / "x.wav").string();
  EXPECT_THROW(HeadlessHost host(std::move(config)), SetupFailed);
  EXPECT_TRUE(files().empty());
}

TEST_F(TempDir, AnExportNotFinishedLeavesNothing) {
  {
    HeadlessHost host({.export_path = (dir_ / "x.wav").string()});
    // Sound is rendered for a second, but finish is never called; the destructor has to remove
    // what was begun.
    host.wait({.deadline = second});
  }
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace platform::headless
