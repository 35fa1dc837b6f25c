/*
 * Runs Keyboard against a headless host fed with a script of timed key events, and checks both the
 * texts that come out and the virtual time at which each call returns. Most cases build a script,
 * wrap the host in a Keyboard with or without the watch, make calls and compare host.now() with an
 * exact value, so a needless sleep or a missed wake-up shows as a wrong time. Parameter tables
 * cover the key texts and wait lengths. Because events enter the Keyboard during its own calls,
 * the order of clock moves and calls within a test matters.
 */
#include "services/keyboard.h"

#include <gtest/gtest.h>

#include <climits>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "platform/headless/headless_host.h"
#include "tests/support/table_row.h"

namespace services {
namespace {

using platform::KeyEvent;
using platform::headless::HeadlessConfig;
using platform::headless::HeadlessHost;
using platform::headless::ScriptedKey;
using Kind = KeyEvent::Kind;

// Both constants are in the periods that host.now() counts, so expected times can be written as
// multiples of them and compared exactly.
constexpr std::uint64_t second = platform::timer_hz;
constexpr std::uint64_t clock_tick = platform::clock_tick_periods;

KeyEvent stroke(std::uint8_t character, std::uint8_t scan) {
  return {Kind::keystroke, character, scan};
}
// Character and scan stay 0 because Keyboard::take reads them for keystrokes alone.
KeyEvent event(Kind kind) { return {kind, 0, 0}; }
// Built from a character list, since a string made from a C literal would stop at the leading NUL.
std::string extended(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

HeadlessConfig script(std::vector<ScriptedKey> keys) {
  HeadlessConfig config;
  config.keys = std::move(keys);
  return config;
}

/// Moves the virtual clock to `at` with nothing else happening.
void advance(HeadlessHost& host, std::uint64_t at) {
  // No key event is asked for, and the Keyboard is not called: events that fall due meanwhile stay
  // with the host until the next Keyboard call pumps them.
  platform::WaitFor until;
  until.deadline = at;
  while (host.now() < at) host.wait(until);
}

// ---- key texts --------------------------------------------------------------------------

struct KeyCase {
  std::uint8_t character;
  std::uint8_t scan;
  std::string text;  // empty: dropped
  // googletest prints the parameter of a failing case through this; the int casts keep the bytes
  // from being written as raw characters.
  friend std::ostream& operator<<(std::ostream& out, const KeyCase& c) {
    return out << "character " << int(c.character) << " scan " << int(c.scan);
  }
};

class KeyText : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyText, PollKeyGivesTheKeyTextOrDropsTheKey) {
  // The 'z' behind the tested key is a marker: it comes first if the tested key was dropped and
  // second if it gave a text.
  HeadlessHost host(script({{0, stroke(GetParam().character, GetParam().scan)},
                            {0, stroke('z', 44)}}));
  Keyboard keyboard(host, false);
  if (GetParam().text.empty()) {
    // Dropped, and the next waiting keystroke is taken in the same call.
    EXPECT_EQ(keyboard.poll_key(), "z");
  } else {
    EXPECT_EQ(keyboard.poll_key(), GetParam().text);
    EXPECT_EQ(keyboard.poll_key(), "z");
  }
  EXPECT_EQ(keyboard.poll_key(), "");
}

// A nonzero character wins over its scan code: '0' with scan 82 is the digit, not Ins. E0h counts
// as a plain character here because its scan code is 0.
INSTANTIATE_TEST_SUITE_P(
    Characters, KeyText,
    ::testing::Values(KeyCase{'a', 30, "a"}, KeyCase{13, 28, "\r"}, KeyCase{27, 1, "\x1B"},
                      KeyCase{8, 14, "\b"}, KeyCase{9, 15, "\t"}, KeyCase{1, 30, "\x01"},
                      KeyCase{3, 46, "\x03"}, KeyCase{200, 0, "\xC8"}, KeyCase{0xE0, 0, "\xE0"},
                      KeyCase{'0', 82, "0"}));

// Keys typed with `lead` (0, or E0h for the grey keys) and each scan code: the extended
// text 0 + scan where `kept`, else dropped.
std::vector<KeyCase> scans(std::uint8_t lead, std::initializer_list<int> codes, bool kept) {
  std::vector<KeyCase> cases;
  for (const int scan : codes) {
    cases.push_back({lead, static_cast<std::uint8_t>(scan), kept ? extended(scan) : ""});
  }
  return cases;
}

// Takes both ends of each range in is_reported_extended, such as 16 and 25 or 84 and 113, besides
// the single codes; a shifted bound fails here or in the Dropped list.
INSTANTIATE_TEST_SUITE_P(
    Extended, KeyText,
    ::testing::ValuesIn(scans(0, {59, 68, 3, 15, 16, 25, 30, 38, 44, 50, 71, 72, 73, 75, 77, 79, 80,
                                  81, 82, 83, 84, 113, 114, 119, 120, 132, 133, 140},
                              true)));
// Grey cursor keys count as the keypad keys.
INSTANTIATE_TEST_SUITE_P(GreyExtended, KeyText, ::testing::ValuesIn(scans(0xE0, {72, 83}, true)));

// These are mostly the neighbours just outside the accepted codes, such as 26 after 25 and 141
// after 140. Character 0 with scan 0 is treated as extended too, and so is dropped.
INSTANTIATE_TEST_SUITE_P(
    Dropped, KeyText,
    ::testing::ValuesIn(scans(0, {0, 1, 2, 4, 14, 26, 29, 39, 43, 51, 58, 69, 70, 74, 76, 78, 141, 255},
                              false)));
// With a nonzero scan code E0h is a prefix, so an unlisted key must vanish rather than come out as
// the character E0h.
INSTANTIATE_TEST_SUITE_P(GreyDropped, KeyText, ::testing::ValuesIn(scans(0xE0, {141}, false)));

TEST(PollKey, CtrlBreakAloneYieldsTheEmptyText) {
  // The keystroke behind the break shows that the break was taken and gave no text, not
  // that nothing had come yet.
  HeadlessHost host(script({{0, event(Kind::ctrl_break)}, {0, event(Kind::modifier)},
                            {0, stroke('z', 44)}}));
  Keyboard keyboard(host, true);
  EXPECT_EQ(keyboard.poll_key(), "z");
  EXPECT_EQ(keyboard.poll_key(), "");
}

TEST(PollKey, KeystrokesWaitInOrderAndTheQueueHoldsFifteen) {
  std::vector<ScriptedKey> keys;
  for (int i = 0; i < 17; ++i) keys.push_back({0, stroke(static_cast<std::uint8_t>('a' + i), 0)});
  HeadlessHost host(script(keys));
  Keyboard keyboard(host, false);
  std::string typed;
  // The first poll pumps the 17 events before it takes one, so the limit strikes there; the room
  // made by later polls does not bring the lost keys back.
  for (int i = 0; i < 15; ++i) typed += keyboard.poll_key();
  EXPECT_EQ(typed, "abcdefghijklmno");
  EXPECT_EQ(keyboard.poll_key(), "");  // p and q found the queue full
}

TEST(PollKey, AFirstEmptyPollReturnsAtOnce) {
  HeadlessHost host(script({{second, stroke('k', 37)}}));
  Keyboard keyboard(host, false);
  // last_empty_poll_ starts at UINT64_MAX, which differs from time 0, so this poll does not sleep.
  EXPECT_EQ(keyboard.poll_key(), "");
  EXPECT_EQ(host.now(), 0u);
}

TEST(PollKey, RepeatedEmptyPollsSleepUntilTheNextKey) {
  HeadlessHost host(script({{second, stroke('k', 37)}}));
  Keyboard keyboard(host, false);
  std::string text;
  int polls = 0;
  // The first poll notes time 0, the second finds the clock unmoved and sleeps until the key is
  // due but still returns empty, and the third takes it. The bound of 1000 ends the loop if the
  // clock never moves.
  while (text.empty() && polls < 1000) {
    text = keyboard.poll_key();
    ++polls;
  }
  EXPECT_EQ(text, "k");
  EXPECT_EQ(host.now(), second);  // the key is seen the moment it arrives
  EXPECT_LE(polls, 3);            // ...without spinning through the second in between
}

TEST(PollKey, WhileTheSoundPlaysAnEmptyPollSleepsOnePlaybackTick) {
  HeadlessHost host(script({{second, stroke('k', 37)}}));
  Keyboard keyboard(host, false);
  // A playing sound makes the second empty poll wait for a tick as well as a key, and the tick
  // comes long before the key at one second.
  keyboard.set_playing_probe([] { return true; });
  EXPECT_EQ(keyboard.poll_key(), "");
  EXPECT_EQ(keyboard.poll_key(), "");
  EXPECT_EQ(host.now(), platform::playback_tick_periods);
}

// ---- wait_key_or_timeout ----------------------------------------------------------------

/// Seconds to wait, and the clock ticks that wait lasts.
using TimeoutCase = test_support::TableRow<std::int32_t, std::uint64_t>;

class TimedWait : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(TimedWait, EndsAtTheNthClockTick) {
  HeadlessHost host(HeadlessConfig{});
  Keyboard keyboard(host, true);
  // Start between two clock ticks: the count is of clock ticks, not of time.
  const std::uint64_t start = 3 * clock_tick + 1000;
  advance(host, start);
  keyboard.wait_key_or_timeout(GetParam().given);
  // The start is rounded down to tick 3 before the count is added, so one second ends at tick 3 +
  // 18 = 21, a little less than 18 full ticks after the call.
  EXPECT_EQ(host.now(), (3 + GetParam().expected) * clock_tick);
}

// The count is 18 * s + s / 5, plus 1 when s % 5 is 3 or 4. So 2 gives 36, 3 gives 54 + 1 = 55, 7
// gives 126 + 1 = 127 and 8 gives 144 + 1 + 1 = 146.
INSTANTIATE_TEST_SUITE_P(Seconds, TimedWait,
                         ::testing::Values(TimeoutCase{1, 18}, TimeoutCase{2, 36},
                                           TimeoutCase{3, 55}, TimeoutCase{4, 73},
                                           TimeoutCase{5, 91}, TimeoutCase{7, 127},
                                           TimeoutCase{8, 146}, TimeoutCase{10, 182}));

TEST(TimedWait, AKeyEndsItAtOnceAndStaysQueued) {
  HeadlessHost host(script({{second / 2, stroke('k', 37)}}));
  Keyboard keyboard(host, true);
  keyboard.wait_key_or_timeout(2);
  EXPECT_EQ(host.now(), second / 2);
  EXPECT_EQ(keyboard.poll_key(), "k");
}

TEST(TimedWait, ShiftAloneEndsItAndLeavesNothing) {
  HeadlessHost host(script({{second / 2, event(Kind::modifier)}, {2 * second, stroke('k', 37)}}));
  Keyboard keyboard(host, true);
  keyboard.wait_key_or_timeout(2);
  // pump counts a modifier as a key going down although take queues nothing for it, and the wait
  // goes by that count, not by the queue.
  EXPECT_EQ(host.now(), second / 2);
  EXPECT_EQ(keyboard.poll_key(), "");
}

TEST(TimedWait, AKeystrokeAlreadyWaitingDoesNotEndIt) {
  HeadlessHost host(script({{0, stroke('a', 30)}}));
  Keyboard keyboard(host, true);
  keyboard.wait_key_or_timeout(2);
  // The pump before the loop has already moved 'a' into the queue, so it is not counted as a new
  // key.
  EXPECT_EQ(host.now(), 36 * clock_tick);
  EXPECT_EQ(keyboard.poll_key(), "a");
}

class UnlimitedWait : public ::testing::TestWithParam<std::int32_t> {};

TEST_P(UnlimitedWait, LastsUntilAKey) {
  HeadlessConfig config = script({{100 * second, stroke('k', 37)}});
  // Set above the 100 seconds that pass before the key arrives.
  config.idle_limit = 200 * second;
  HeadlessHost host(std::move(config));
  Keyboard keyboard(host, false);
  keyboard.wait_key_or_timeout(GetParam());
  EXPECT_EQ(host.now(), 100 * second);
  EXPECT_EQ(keyboard.poll_key(), "k");
}

// 131071 is the last timed value, so 131072 is the first without a deadline. The range is tested
// before the conversion to unsigned, so a negative never becomes a huge tick count.
INSTANTIATE_TEST_SUITE_P(Seconds, UnlimitedWait,
                         ::testing::Values(0, -1, -131072, 131072, INT32_MAX, INT32_MIN));

// ---- the watch ----------------------------------------------------------------------------

TEST(CheckEvents, PauseHoldsUntilAKeyOtherThanModifiersAndIns) {
  HeadlessHost host(script({{1 * second, event(Kind::pause)},
                            {2 * second, event(Kind::modifier)},
                            {3 * second, stroke(0, 82)},  // Ins
                            {4 * second, event(Kind::pause)},
                            {5 * second, stroke('x', 45)},
                            {6 * second, stroke('y', 21)}}));
  Keyboard keyboard(host, true);
  // Pause must be due before check_events runs: its first pump has to note the hold, or it would
  // return at once without waiting.
  advance(host, 1 * second + 10);
  keyboard.check_events();
  EXPECT_EQ(host.now(), 5 * second);
  EXPECT_EQ(keyboard.poll_key(), extended(82));  // Ins reached the queue
  // The clock still stands at 5 seconds, so 'y' has not arrived and cannot be mistaken for 'x'.
  EXPECT_EQ(keyboard.poll_key(), "");            // x was swallowed
  keyboard.check_events();
  EXPECT_EQ(host.now(), 5 * second);  // no hold any more
}

TEST(CheckEvents, WithoutTheWatchPauseIsDropped) {
  HeadlessHost host(script({{0, event(Kind::pause)}, {0, stroke('x', 45)}}));
  Keyboard keyboard(host, false);
  // Returns before pumping, so both events are still with the host; poll_key then pumps them and
  // take drops the Pause.
  keyboard.check_events();
  EXPECT_EQ(host.now(), 0u);
  EXPECT_EQ(keyboard.poll_key(), "x");
}

TEST(CheckEvents, NothingNotedReturnsAtOnce) {
  HeadlessHost host(script({{0, stroke('a', 30)}, {second, stroke('b', 48)}}));
  Keyboard keyboard(host, true);
  keyboard.check_events();
  EXPECT_EQ(host.now(), 0u);
  // check_events pumped 'a' into the queue but took nothing out of it.
  EXPECT_EQ(keyboard.poll_key(), "a");
}

TEST(CheckEvents, CtrlPrtScSwitchesThePrinterEcho) {
  HeadlessHost host(script({{0, event(Kind::print_echo)}, {second, event(Kind::print_echo)}}));
  Keyboard keyboard(host, true);
  keyboard.check_events();
  EXPECT_TRUE(keyboard.printer_echo());
  advance(host, second);
  keyboard.check_events();
  EXPECT_FALSE(keyboard.printer_echo());
  // Under the watch the combination flips the switch and leaves no keystroke behind.
  EXPECT_EQ(keyboard.poll_key(), "");
}

TEST(CheckEvents, WithoutTheWatchCtrlPrtScIsAnExtendedKeystroke) {
  HeadlessHost host(script({{0, event(Kind::print_echo)}}));
  Keyboard keyboard(host, false);
  keyboard.check_events();
  EXPECT_FALSE(keyboard.printer_echo());
  // The length is given because the literal starts with NUL and would otherwise read as empty.
  EXPECT_EQ(keyboard.poll_key(), std::string("\0\x72", 2));  // scan code 114
}

// ---- the closing prompt's keys ------------------------------------------------------------

TEST(ClosingPromptKeys, TypedAheadIsDiscardedThenOneKeyIsTaken) {
  HeadlessHost host(script({{0, stroke('a', 30)},
                            {0, stroke('b', 48)},
                            {second / 2, event(Kind::modifier)},
                            {second, stroke('c', 46)},
                            {2 * second, stroke('d', 32)}}));
  Keyboard keyboard(host, false);
  // Pumps before clearing; otherwise 'a' and 'b' would still be with the host and 'a' would answer
  // the prompt.
  keyboard.discard_typed_ahead();
  keyboard.await_any_key();
  // Shift at half a second wakes the wait but queues nothing, so await_any_key loops and waits
  // again until 'c', unlike the timed wait, which a modifier ends.
  EXPECT_EQ(host.now(), second);
  EXPECT_EQ(keyboard.poll_key(), "");  // c was taken by the prompt
  advance(host, 2 * second);
  EXPECT_EQ(keyboard.poll_key(), "d");
}

}  // namespace
}  // namespace services
