/*
 * Runs small programs through run_program on a scripted headless host and checks what is left
 * afterwards: the exit status, the console text, the screen image and the host's clock. ProgramRun
 * holds the key script and settings, builds the host when called, and keeps it so that a test can
 * look at it after the run has returned or thrown. A line number expected in a report is taken
 * with __LINE__ just before the failing call. Times are in host timer periods, so a clock still at
 * 0 shows that nothing was waited for.
 */
#include "services/runtime.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/headless/headless_host.h"

namespace services {
namespace {

using platform::CursorLook;
using platform::KeyEvent;
using platform::headless::HeadlessConfig;
using platform::headless::HeadlessHost;
using platform::headless::ScriptedKey;

constexpr std::uint64_t second = platform::timer_hz;

KeyEvent stroke(std::uint8_t character) { return {KeyEvent::Kind::keystroke, character, 0}; }

std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// FNV-1a of "runtime_test.cpp", folded to 16 bits, worked out by hand.
const std::string this_file_segment = "9C98";

// Spells out the layout by itself instead of calling error_report, so a change to the layout there
// shows up as a failure here.
std::string report(const std::string& message, const std::string& module, unsigned line) {
  return "\r\n" + message + " in module " + module + " at address " + this_file_segment + ":" +
         hex4(line) + "\r\n";
}

// Settings can be changed until the call, which builds the host from them. The config points at
// this object's own `console`, so a copy would still capture into the original's. Output counts as
// redirected unless a test says otherwise, which leaves out the closing prompt and its key wait.
struct ProgramRun {
  explicit ProgramRun(std::vector<ScriptedKey> keys = {}, bool redirected = true) {
    config.keys = std::move(keys);
    config.console_redirected = redirected;
    config.console_capture = &console;
  }
  int operator()(Program program) {
    host.emplace(config);
    return run_program(*host, program);
  }
  std::string console;
  HeadlessConfig config;
  std::optional<HeadlessHost> host;
};

Program program(std::string_view module, std::function<void(Runtime&)> main,
                bool watch = false) {
  return Program{.module_name = module,
                 .keyboard_watch = watch,
                 .data = [] { return DataList{{10, "5,6"}}; },
                 .main = std::move(main)};
}

TEST(RunProgram, NormalEndLeavesABlankScreenWithTheCursorShown) {
  ProgramRun run;
  const int status = run(program("KESTRUNE", [](Runtime& rt) {
    rt.screen.set_colour(14, 1);
    rt.screen.print_text("Simple");
    rt.screen.set_colour(7, 0);
    rt.screen.clear_screen();
    // Clearing places the cursor, which hides it here, so the `shown` checked after the run can
    // come only from the end actions.
    EXPECT_EQ(rt.screen.image().cursor, CursorLook::hidden);
    end_program();
  }));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(status, exit_status::normal_end);
  const platform::ScreenImage& screen = run.host->screen();
  // The colour was set back to 7 on 0 before the clear, so the blanks carry 0x07; clearing under
  // 14 on 1 would have left 0x1E. ASSERT stops at the first wrong cell instead of reporting each
  // one.
  for (const auto& cell : screen.cells) ASSERT_EQ(cell, (platform::Cell{32, 0x07}));
  EXPECT_EQ(screen.cursor_row, 1);
  EXPECT_EQ(screen.cursor_column, 1);
  EXPECT_EQ(screen.cursor, CursorLook::shown);
  EXPECT_EQ(run.console, "");
  EXPECT_EQ(run.host->now(), 0u);  // no key awaited
}

TEST(RunProgram, NothingRunsAfterEndProgram) {
  ProgramRun run;
  bool went_on = false;
  EXPECT_EQ(run(program("MORVANTE", [&](Runtime&) {
              end_program();
              went_on = true;
            })),
            0);
  EXPECT_FALSE(went_on);
}

TEST(RunProgram, AMainThatReturnsIsANormalEnd) {
  ProgramRun run;
  // The end actions change the cursor's look and not its place, so row 23 is still there
  // afterwards.
  EXPECT_EQ(run(program("TASKILOR", [](Runtime& rt) { rt.screen.locate(23, 1); })), 0);
  EXPECT_EQ(run.host->screen().cursor, CursorLook::shown);
  EXPECT_EQ(run.host->screen().cursor_row, 23);
}

TEST(RunProgram, StartActionsGiveTheDataListAndTheMusicDefaults) {
  ProgramRun run;
  run(program("TASKILOR", [](Runtime& rt) {
    EXPECT_EQ(rt.data.read_number(), 5);
    EXPECT_EQ(rt.data.read_number(), 6);
    EXPECT_EQ(rt.music.state().tempo, 120);
    EXPECT_EQ(rt.music.state().octave, 4);
    EXPECT_EQ(rt.music.state().default_length, 4);
    EXPECT_EQ(rt.screen.attribute(), 0x07);
    // Nothing has placed the cursor yet; the first locate, print or clear would change this look.
    EXPECT_EQ(rt.screen.image().cursor, CursorLook::as_found);
    EXPECT_EQ(rt.tones.mode(), PlaybackMode::foreground);
  }));
}

TEST(RunProgram, ErrorReportWithRedirectedOutputEndsAtOnce) {
  ProgramRun run;
  unsigned line = 0;
  const int status = run(program("KESTRUNE", [&](Runtime& rt) {
    line = __LINE__ + 1;
    // Row 0 is outside the screen, so locate raises error 5 with the site it was given, which is
    // this line.
    rt.screen.locate(0, 1);
  }));
  EXPECT_EQ(status, exit_status::run_time_error);
  EXPECT_NE(status, 0);  // the old system said 0: a failure reported as success
  EXPECT_EQ(run.console, report("Illegal function call", "KESTRUNE", line));
  // With redirected output both the prompt's pause and its key wait are skipped, so no time
  // passes.
  EXPECT_EQ(run.host->now(), 0u);
  EXPECT_EQ(run.host->screen().cursor, CursorLook::shown);
}

TEST(RunProgram, UnknownErrorNumberIsUnprintable) {
  ProgramRun run;
  unsigned line = 0;
  run(program("MORVANTE", [&](Runtime&) {
    line = __LINE__ + 1;
    raise_error(200);
  }));
  EXPECT_EQ(run.console, report("Unprintable error", "MORVANTE", line));
}

TEST(RunProgram, OutOfDataIsReportedAtTheReadersCallSite) {
  ProgramRun run;
  unsigned line = 0;
  const int status = run(program("TASKILOR", [&](Runtime& rt) {
    // The list's one entry is numbered 10, so nothing is left to read from 11 on.
    rt.data.restore_to(11);
    line = __LINE__ + 1;
    rt.data.read_number();
  }));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(run.console, report("Out of DATA", "TASKILOR", line));
}

// The pause lasts a fifth of a second: 'b' at a tenth falls inside it, and 'c' at one second is
// the first key after it. 'd' must stay unread, or the clock would end at two seconds.
TEST(RunProgram, ClosingPromptDiscardsTypedAheadKeysAndAwaitsOne) {
  // 'a' is typed before the error, 'b' during the prompt's pause: both are typed ahead.
  ProgramRun run({{0, stroke('a')}, {second / 10, stroke('b')}, {second, stroke('c')},
           {2 * second, stroke('d')}},
          /*redirected=*/false);
  unsigned line = 0;
  const int status = run(program("KESTRUNE", [&](Runtime&) {
    line = __LINE__ + 1;
    raise_error(5);
  }));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(run.console, report("Illegal function call", "KESTRUNE", line) +
                             "\r\nHit any key to return to system\r\n");
  EXPECT_EQ(run.host->now(), second);  // ended by 'c'
  EXPECT_EQ(run.host->screen().cursor, CursorLook::shown);
}

// The process id and the test's name keep the path apart from that of other tests and of other
// processes running at once. The file is removed with the object.
class TraceFile {
 public:
  TraceFile()
      : path_(std::filesystem::temp_directory_path() /
              ("runtime_test_trace_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {}
  ~TraceFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }
  std::vector<std::string> lines() const {
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::filesystem::path path_;
};

TEST(RunProgram, QueuedNotesAreDroppedBeforeThePrompt) {
  // Declared before `run`, and so destroyed after it: the host is gone by the time the file is
  // removed.
  TraceFile trace;
  ProgramRun run({{5 * second, stroke('k')}}, /*redirected=*/false);
  run.config.trace_path = trace.path();
  std::uint64_t error_at = 0;
  run(program("MORVANTE", [&](Runtime& rt) {
    rt.tones.sound_tone(440, 18);  // 18 clock ticks: 396 music units, 594 playback ticks
    rt.tones.sound_tone(440, 18);
    rt.tones.sound_tone(440, 18);
    error_at = run.host->now();
    raise_error(5);
  }));
  run.host->finish();
  const std::uint64_t error_tick = error_at / platform::playback_tick_periods;
  ASSERT_GT(error_tick, 0u);
  // Three notes last 3 * 594 = 1782 playback ticks; an error before tick 1188 leaves the third one
  // unplayed.
  ASSERT_LT(error_tick, 2u * 594);  // the third note was still queued behind the second
  std::vector<std::string> stops;
  for (const std::string& line : trace.lines()) {
    // Each trace line begins with its tick; stoull reads the digits and stops at the tab.
    const std::uint64_t tick = std::stoull(line);
    if (line.find("\tstop") != std::string::npos) stops.push_back(line);
    // error_tick is rounded down, so the stop may fall on the tick after it.
    EXPECT_LE(tick, error_tick + 1) << line;  // nothing sounds on after the report
  }
  // run_program calls stop_sound twice, after the report and again in the end actions; the second
  // call must not add another stop.
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(run.host->now(), 5 * second);
}

TEST(RunProgram, HostStopIsHandedOnAfterTheEndActions) {
  ProgramRun run;
  run.config.idle_limit = second;
  EXPECT_THROW(run(program("TASKILOR",
                           [](Runtime& rt) {
                             // Hides the cursor first; without this, finding it shown afterwards
                             // would say less about the end actions.
                             rt.screen.clear_screen();
                             // The key script is empty, so the wait lasts until idle_limit, where
                             // the host throws RunStopped.
                             rt.keyboard.wait_key_or_timeout(0);
                           })),
               platform::RunStopped);
  EXPECT_EQ(run.host->screen().cursor, CursorLook::shown);
  // A stop by the host is no run-time error: it gets neither a report nor a prompt.
  EXPECT_EQ(run.console, "");
}

TEST(RunProgram, OtherExceptionsAreHandedOnAfterTheEndActions) {
  ProgramRun run;
  EXPECT_THROW(run(program("TASKILOR",
                           [](Runtime& rt) {
                             rt.screen.clear_screen();
                             throw std::logic_error("broken");
                           })),
               std::logic_error);
  EXPECT_EQ(run.host->screen().cursor, CursorLook::shown);
}

TEST(RunProgram, TheWaltzPlayersWatchHoldsOnPause) {
  ProgramRun run({{0, {KeyEvent::Kind::pause, 0, 0}}, {second, stroke('x')}});
  run(program(
      "MORVANTE",
      [&](Runtime& rt) {
        // The pause key at time 0 holds the program inside this call until 'x' arrives at one
        // second.
        rt.keyboard.check_events();
        EXPECT_EQ(run.host->now(), second);
        // 'x' was used up in ending the pause and must not reach the program as a key.
        EXPECT_EQ(rt.keyboard.poll_key(), "");
      },
      /*watch=*/true));
}

TEST(RunProgram, WithoutTheWatchPauseDoesNotHold) {
  ProgramRun run({{0, {KeyEvent::Kind::pause, 0, 0}}, {second, stroke('x')}});
  run(program("KESTRUNE", [&](Runtime& rt) {
    rt.keyboard.check_events();
    EXPECT_EQ(run.host->now(), 0u);
  }));
}

TEST(RunProgram, AnIdlePollWhileMusicPlaysSleepsOnlyToTheNextPlaybackTick) {
  ProgramRun run({{10 * second, stroke('x')}});
  run(program("KESTRUNE", [&](Runtime& rt) {
    rt.tones.sound_tone(440, 18);
    const std::uint64_t start = run.host->now();
    EXPECT_EQ(rt.keyboard.poll_key(), "");
    EXPECT_EQ(rt.keyboard.poll_key(), "");
    // The next multiple after `start`: with ticks of 10 periods, 20 and 23 both give 30. The two
    // polls together move the clock by no more than that, though the key is ten seconds away.
    EXPECT_EQ(run.host->now(),
              (start / platform::playback_tick_periods + 1) * platform::playback_tick_periods);
  }));
}

TEST(RunProgram, AHeadlessRunDrawsWaitsForAScriptedKeyAndEnds) {
  ProgramRun run({{second, {KeyEvent::Kind::keystroke, 0, 61}}});  // F3
  const int status = run(program("KESTRUNE", [&](Runtime& rt) {
    rt.screen.set_colour(7, 0);
    rt.screen.clear_screen();
    rt.screen.locate(1, 1, 0);
    rt.screen.set_colour(14, 1);
    rt.screen.print_text("Hello");
    rt.screen.set_colour(15, 3);
    rt.screen.locate(25, 1);
    rt.screen.print_text(repeat_char(3, 219));
    rt.screen.set_colour(7, 0);
    std::string key;
    // The body can be empty because the host's clock moves on while polling finds nothing; the
    // loop ends when the scripted key arrives at one second.
    while ((key = rt.keyboard.poll_key()).empty()) {
    }
    rt.screen.locate(2, 1);
    // A key without a character comes as two characters, the second its code: 61 - 58 = 3.
    // number_text puts a blank in the sign's place, which gives "Key 3".
    rt.screen.print_text("Key" + number_text(static_cast<std::int16_t>(key[1] - 58)));
    end_program();
  }));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run.host->now(), second);

  const std::string blank_row = std::string(80, ' ') + "\n";
  const std::string plain_attributes = [] {
    std::string row;
    for (int i = 0; i < 80; ++i) row += "07";
    return row + "\n";
  }();
  // The dump is 25 rows of text, then 25 rows of attributes with two hex digits a cell, then the
  // cursor line. Rows 1 and 2 are written here and rows 3 to 24 stay blank.
  std::string expected =
      "Hello" + std::string(75, ' ') + "\n" + "Key 3" + std::string(75, ' ') + "\n";
  for (int row = 3; row <= 24; ++row) expected += blank_row;
  expected += "\u2588\u2588\u2588" + std::string(77, ' ') + "\n";
  // 14 on 1 is 1 * 16 + 14 = 0x1E for the five letters of "Hello"; 15 on 3 gives 0x3F for the
  // three blocks in row 25. "Key 3" was printed after the return to 7 on 0, so row 2 is plain.
  std::string first_attributes = "1E1E1E1E1E";
  for (int i = 5; i < 80; ++i) first_attributes += "07";
  expected += first_attributes + "\n";
  for (int row = 2; row <= 24; ++row) expected += plain_attributes;
  std::string last_attributes = "3F3F3F";
  for (int i = 3; i < 80; ++i) last_attributes += "07";
  expected += last_attributes + "\n";
  // Five characters from column 1 leave the cursor in column 6. The program had hidden it, and the
  // end actions show it again.
  expected += "cursor 2 6 shown\n";
  EXPECT_EQ(platform::headless::format_screen_dump(run.host->screen()), expected);
}

}  // namespace
}  // namespace services
