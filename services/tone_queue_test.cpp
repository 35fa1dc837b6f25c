#include "services/tone_queue.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless/headless_host.h"
#include "services/keyboard.h"
#include "services/program_end.h"
#include "tests/support/forwarding_headless.h"
#include "tests/support/service_errors.h"

namespace services {
namespace {

constexpr std::uint64_t tick_periods = platform::playback_tick_periods;

/// One entry as the playback clock began it.
struct Started {
  std::uint64_t tick;
  bool note;
  std::uint16_t divisor;
  std::uint16_t length;
  friend bool operator==(const Started&, const Started&) = default;
};

std::ostream& operator<<(std::ostream& out, const Started& s) {
  return out << "{tick " << s.tick << (s.note ? " note " : " gap ") << s.divisor << " x"
             << s.length << "}";
}

// A headless host and the queue on it. Tests that step the clock themselves call step() and
// never wait on the host; tests that let the services wait use the host's virtual clock.
class ToneQueueTest : public ::testing::Test {
 protected:
  ToneQueueTest() : host_(platform::headless::HeadlessConfig{}), keyboard_(host_, false),
                    queue_(host_, keyboard_) {}

  /// Runs the next playback tick directly and returns what it did.
  platform::TickOutput step() {
    queue_.playback_tick(++ticks_, out_);
    if (out_.entry_started) {
      started_.push_back({ticks_, out_.entry_is_note, out_.divisor, out_.entry_length});
    }
    if (out_.switched_off) stops_.push_back(ticks_);
    return out_;
  }
  /// Steps until the speaker is off and nothing waits (at most `limit` ticks).
  void step_until_quiet(std::uint64_t limit = 200'000) {
    for (std::uint64_t i = 0; i < limit; ++i) {
      step();
      if (!out_.speaker_on && queue_.queued_entries() == 0 && !queue_.playing()) return;
    }
    FAIL() << "the queue never ran dry";
  }

  platform::headless::HeadlessHost host_;
  Keyboard keyboard_;
  ToneQueue queue_;
  platform::TickOutput out_;
  std::uint64_t ticks_ = 0;
  std::vector<Started> started_;
  std::vector<std::uint64_t> stops_;
};

TEST(UnitsToTicks, AddsHalfRoundedDownAndCapsAt65535) {
  const std::array<std::pair<std::uint32_t, std::uint16_t>, 11> cases = {{
      {1, 1}, {2, 3}, {6, 9}, {22, 33}, {43, 64}, {69, 103}, {87, 130},
      {43'690, 65'535}, {43'691, 65'535}, {65'535, 65'535}, {4'000'000, 65'535},
  }};
  for (const auto& [units, ticks] : cases) {
    EXPECT_EQ(units_to_ticks(units), ticks) << units << " units";
  }
}

TEST(FrequencyDivisor, TimerCountRoundedDown) {
  const std::array<std::pair<int, std::uint16_t>, 7> cases = {{
      {440, 2711}, {37, 32'248}, {32'767, 36}, {0, 18}, {262, 4554}, {65, 18'356}, {7902, 150},
  }};
  for (const auto& [hz, divisor] : cases) {
    EXPECT_EQ(frequency_divisor(hz), divisor) << hz << " Hz";
  }
}

TEST_F(ToneQueueTest, SoundToneDurationsBecomePlaybackTicks) {
  struct Case {
    float duration;
    std::uint16_t ticks;
  };
  const std::array<Case, 13> cases = {{
      {1, 33}, {2, 66}, {3, 99}, {3.125f, 103}, {4, 132}, {16, 528},
      {0.25f, 9},    // 5.5 units: the half goes to the even 6
      {0.75f, 24},   // 16.5 units: the half goes to the even 16
      {1985, 65'505}, {1986, 65'535}, {2000, 65'535}, {65'535, 65'535},
      {65'534.5f, 65'535},  // rounds to the even 65,534: accepted
  }};
  for (const Case& c : cases) {
    started_.clear();
    queue_.sound_tone(440, c.duration);
    EXPECT_EQ(host_.now(), 0u) << "a tone on an empty queue is queued without a wait";
    step();
    ASSERT_EQ(started_.size(), 1u) << c.duration;
    EXPECT_EQ(started_[0].length, c.ticks) << "duration " << c.duration;
    EXPECT_EQ(started_[0].divisor, 2711);
    EXPECT_TRUE(started_[0].note);
    queue_.sound_tone(440, 0);
    step();
  }
}

TEST_F(ToneQueueTest, BadDurationsAreErrorFive) {
  const std::array<float, 6> cases = {65'536.0f, 65'535.5f, -1.0f, -0.0f,
                                      std::numeric_limits<float>::infinity(),
                                      std::numeric_limits<float>::quiet_NaN()};
  for (float duration : cases) {
    EXPECT_EQ(error_of([&] { queue_.sound_tone(440, duration); }), 5) << duration;
  }
  EXPECT_EQ(queue_.queued_entries(), 0);
  EXPECT_FALSE(queue_.playing());
}

TEST_F(ToneQueueTest, ShortestDurationsDoNothingWhateverTheFrequency) {
  queue_.sound_tone(5, 0.02f);  // 0.44 units: nothing, and frequency 5 is never looked at
  queue_.sound_tone(-3, 0.0227f);
  EXPECT_EQ(queue_.queued_entries(), 0);
  EXPECT_FALSE(queue_.playing());
  step();
  EXPECT_TRUE(started_.empty());
}

TEST_F(ToneQueueTest, FrequencyRangeAndSilence) {
  queue_.set_mode(PlaybackMode::background);  // no waits: this test runs the clock itself
  queue_.sound_tone(37, 1);
  step();
  queue_.sound_tone(0, 4);  // silence is a note: counted in P
  EXPECT_EQ(queue_.pending_notes(), 1);
  queue_.sound_tone(32'767, 1);
  step_until_quiet();
  const std::vector<Started> expected = {
      {1, true, 32'248, 33}, {34, true, 18, 132}, {166, true, 36, 33}};
  EXPECT_EQ(started_, expected);
  ASSERT_EQ(stops_.size(), 1u);
  EXPECT_EQ(stops_[0], 199u) << "the speaker goes off in the tick the last entry ends";

  for (int bad : {36, 1, -1, 32'768}) {
    EXPECT_EQ(error_of([&] { queue_.sound_tone(bad, 1); }), 5) << bad << " Hz";
  }
  EXPECT_EQ(queue_.queued_entries(), 0);
}

TEST_F(ToneQueueTest, ThirdToneWaitsUntilTheFirstHasOneTickLeft) {
  queue_.sound_tone(440, 1);
  queue_.sound_tone(494, 1);
  EXPECT_EQ(host_.now(), 0u) << "the first two tones on an empty queue return at once";
  queue_.sound_tone(523, 1);
  // The first tone begins at tick 1 with 33 ticks; at tick 33 it has one left.
  EXPECT_EQ(host_.now(), 33 * tick_periods);
  EXPECT_EQ(queue_.remaining_ticks(), 1);
  EXPECT_EQ(queue_.pending_notes(), 2);
}

TEST(ToneQueueLead, TheThirdToneReturnsAsManyTicksSoonerAsTheClockRunsAhead) {
  // Six ticks run in one step (a 512-frame buffer at 48 kHz spans 6.2): the first tone,
  // 33 ticks from tick 1, must make way at 1 + 6 ticks left, at tick 27, not 33.
  test_support::LeadingHost host(6);
  Keyboard keyboard(host, false);
  ToneQueue queue(host, keyboard);
  queue.sound_tone(440, 1);
  queue.sound_tone(494, 1);
  queue.sound_tone(523, 1);
  EXPECT_EQ(host.now(), 27 * tick_periods);
  EXPECT_EQ(queue.remaining_ticks(), 7);
  EXPECT_EQ(queue.pending_notes(), 2);
  // Still at most one note waiting: the fourth waits for the second, 33 ticks from tick 34,
  // to have 7 left.
  queue.sound_tone(587, 1);
  EXPECT_EQ(host.now(), (34 + 33 - 7) * tick_periods);
}

TEST_F(ToneQueueTest, BadFrequencyIsRaisedAfterTheForegroundWait) {
  queue_.sound_tone(440, 1);
  queue_.sound_tone(440, 1);
  EXPECT_EQ(error_of([&] { queue_.sound_tone(36, 1); }), 5);
  EXPECT_EQ(host_.now(), 33 * tick_periods) << "the error comes only once the queue is not busy";
  EXPECT_EQ(queue_.queued_entries(), 1) << "nothing queued for the bad tone";
}

TEST_F(ToneQueueTest, BackgroundModeDoesNotWaitUntilTheQueueIsFull) {
  queue_.set_mode(PlaybackMode::background);
  for (int i = 0; i < 38; ++i) queue_.sound_tone(440, 1);
  EXPECT_EQ(host_.now(), 0u);
  EXPECT_EQ(queue_.queued_entries(), 38);
  // The 39th needs room: the clock takes the first entry at tick 1.
  queue_.sound_tone(440, 1);
  EXPECT_EQ(host_.now(), 1 * tick_periods);
  EXPECT_EQ(queue_.queued_entries(), 38);
  EXPECT_EQ(queue_.pending_notes(), 38);
}

TEST_F(ToneQueueTest, DurationZeroSilencesAtOnceForAnyFrequency) {
  queue_.sound_tone(440, 1);
  queue_.sound_tone(440, 1);
  step();
  ASSERT_TRUE(out_.speaker_on);
  queue_.sound_tone(5, 0);
  EXPECT_EQ(queue_.pending_notes(), 0);
  EXPECT_EQ(queue_.remaining_ticks(), 0);
  EXPECT_EQ(queue_.queued_entries(), 0);
  EXPECT_FALSE(queue_.playing());
  EXPECT_FALSE(queue_.busy());
  const platform::TickOutput next = step();
  EXPECT_TRUE(next.switched_off);
  EXPECT_FALSE(next.speaker_on);
  for (int i = 0; i < 100; ++i) step();
  EXPECT_EQ(started_.size(), 1u) << "the dropped tone never sounds";
  EXPECT_EQ(queue_.pending_notes(), 0);
}

TEST_F(ToneQueueTest, EntriesSoundBackToBackFromTheTickAfterTheStart) {
  ASSERT_EQ(queue_.queue_entry(EntryKind::note, 2, 440), QueueAnswer::queued);  // 3 ticks
  ASSERT_EQ(queue_.queue_entry(EntryKind::gap, 1, 0), QueueAnswer::queued);     // 1 tick
  ASSERT_EQ(queue_.queue_entry(EntryKind::note, 4, 0), QueueAnswer::queued);    // 6 ticks
  EXPECT_EQ(queue_.pending_notes(), 2) << "gaps are not counted";
  for (int i = 0; i < 5; ++i) step();
  EXPECT_TRUE(started_.empty()) << "nothing sounds before start_playback";

  queue_.start_playback();
  EXPECT_TRUE(queue_.playing());
  step();
  EXPECT_EQ(queue_.pending_notes(), 1) << "a note counts as begun when it is taken";
  EXPECT_EQ(queue_.remaining_ticks(), 3);
  step_until_quiet();
  const std::vector<Started> expected = {
      {6, true, 2711, 3}, {9, false, 18, 1}, {10, true, 18, 6}};
  EXPECT_EQ(started_, expected);
  EXPECT_EQ(stops_, std::vector<std::uint64_t>{16});
  EXPECT_EQ(queue_.pending_notes(), 0);
  EXPECT_EQ(queue_.remaining_ticks(), 0);
}

TEST_F(ToneQueueTest, StartingWithNothingQueuedStopsAtTheNextTick) {
  queue_.start_playback();
  EXPECT_TRUE(queue_.playing());
  const platform::TickOutput out = step();
  EXPECT_FALSE(queue_.playing());
  EXPECT_FALSE(out.speaker_on);
  EXPECT_FALSE(out.switched_off) << "the speaker never came on";
}

TEST_F(ToneQueueTest, QueueHoldsThirtyEightEntries) {
  for (int i = 0; i < 38; ++i) {
    ASSERT_EQ(queue_.queue_entry(i % 2 ? EntryKind::gap : EntryKind::note, 1, i % 2 ? 0 : 440),
              QueueAnswer::queued)
        << i;
  }
  EXPECT_EQ(queue_.queue_entry(EntryKind::note, 1, 440), QueueAnswer::full);
  EXPECT_EQ(queue_.queue_entry(EntryKind::note, 1, 36), QueueAnswer::full)
      << "a full queue is answered before the frequency is looked at";
  EXPECT_EQ(queue_.pending_notes(), 19);
  queue_.start_playback();
  step();
  EXPECT_EQ(queue_.queued_entries(), 37);
  EXPECT_EQ(queue_.queue_entry(EntryKind::note, 1, 440), QueueAnswer::queued);
  EXPECT_EQ(queue_.queue_entry(EntryKind::note, 1, 440), QueueAnswer::full);
  EXPECT_EQ(queue_.queue_entry(EntryKind::note, 1, 36), QueueAnswer::full);
}

TEST_F(ToneQueueTest, QueueAnswersBadFrequencyWithoutChangingAnything) {
  for (int bad : {1, 36, -1, -32'768}) {
    EXPECT_EQ(queue_.queue_entry(EntryKind::note, 10, bad), QueueAnswer::bad_frequency) << bad;
  }
  EXPECT_EQ(queue_.queued_entries(), 0);
  EXPECT_EQ(queue_.pending_notes(), 0);
}

TEST_F(ToneQueueTest, EntriesQueuedAfterAStopWaitForTheirOwnStart) {
  queue_.sound_tone(440, 1);
  step();
  ASSERT_TRUE(out_.speaker_on);
  queue_.stop_sound();
  // The clock was running when stop_sound came; the stop must still hold for new entries.
  ASSERT_EQ(queue_.queue_entry(EntryKind::note, 2, 523), QueueAnswer::queued);
  step();
  step();
  EXPECT_EQ(started_.size(), 1u);
  EXPECT_EQ(queue_.pending_notes(), 1);
  queue_.start_playback();
  step();
  ASSERT_EQ(started_.size(), 2u);
  EXPECT_EQ(started_[1], (Started{4, true, 2281, 3}));
}

TEST_F(ToneQueueTest, AFullQueueCanBeRefilledAtOnceAfterAStop) {
  for (int i = 0; i < 38; ++i) ASSERT_EQ(queue_.queue_entry(EntryKind::note, 1, 440), QueueAnswer::queued);
  queue_.start_playback();
  step();
  queue_.stop_sound();
  // The program sees an empty queue at once, before the clock has taken the stop.
  for (int i = 0; i < 38; ++i) {
    ASSERT_EQ(queue_.queue_entry(EntryKind::note, 2, 523), QueueAnswer::queued) << i;
  }
  EXPECT_EQ(queue_.queue_entry(EntryKind::note, 2, 523), QueueAnswer::full);
  EXPECT_EQ(queue_.pending_notes(), 38);
  queue_.start_playback();
  step_until_quiet();
  ASSERT_EQ(started_.size(), 39u);
  EXPECT_EQ(started_[0].divisor, 2711);
  for (std::size_t i = 1; i < started_.size(); ++i) {
    EXPECT_EQ(started_[i], (Started{2 + 3 * (i - 1), true, 2281, 3})) << i;
  }
  // At tick 2 the dropped tone gives way to the first new one: the speaker stays on.
  EXPECT_EQ(stops_, std::vector<std::uint64_t>{2 + 3 * 38});
}

TEST_F(ToneQueueTest, StopThenStartBeforeTheClockTicksPlaysOnlyTheNewEntries) {
  ASSERT_EQ(queue_.queue_entry(EntryKind::note, 10, 440), QueueAnswer::queued);
  queue_.start_playback();
  queue_.stop_sound();
  ASSERT_EQ(queue_.queue_entry(EntryKind::note, 2, 523), QueueAnswer::queued);
  queue_.start_playback();
  EXPECT_TRUE(queue_.playing());
  step_until_quiet();
  const std::vector<Started> expected = {{1, true, 2281, 3}};
  EXPECT_EQ(started_, expected);
}

// A real consumer thread ticks the clock while the program's thread queues, stops and
// starts. Every entry carries its sequence number in its pitch and its parity in its
// length, so an entry read half-written, twice, out of order or not at all shows.
class ToneQueueStress : public ToneQueueTest {
 protected:
  static constexpr int sequence_span = 1000;  // frequencies 37..1036: distinct divisors

  static int frequency_of(std::uint32_t sequence) {
    return 37 + static_cast<int>(sequence % sequence_span);
  }
  static std::uint16_t length_of(std::uint32_t sequence) { return sequence % 2 ? 3 : 1; }

  void SetUp() override {
    sequence_of_divisor_.fill(-1);
    for (int i = 0; i < sequence_span; ++i) {
      const std::uint16_t divisor = frequency_divisor(frequency_of(static_cast<std::uint32_t>(i)));
      ASSERT_EQ(sequence_of_divisor_[divisor], -1) << "divisors must tell sequences apart";
      sequence_of_divisor_[divisor] = i;
    }
  }

  void start_consumer() {
    consumer_ = std::thread([this] {
      platform::TickOutput out;
      std::uint64_t tick = 0;
      std::int64_t last = -1;
      while (!done_.load(std::memory_order_acquire)) {
        queue_.playback_tick(++tick, out);
        if (!out.entry_started) continue;
        const int low = sequence_of_divisor_[out.divisor];
        if (low < 0) {
          ++faults_;
          continue;
        }
        // Unwrap: the next entry seen is less than one span after the last one.
        std::int64_t sequence = last < 0 ? low : last + 1 + ((low - (last + 1)) % sequence_span + sequence_span) % sequence_span;
        if (out.entry_length != length_of(static_cast<std::uint32_t>(sequence))) ++faults_;
        if (!out.entry_is_note) ++faults_;
        if (last >= 0 && sequence != last + 1) {
          ++skips_;
          // Only stops drop entries: a ring's worth at one tick, more over several ticks
          // that start nothing (a slow clock thread meets stop after stop). An entry from
          // before the last one (stale, or out of order) unwraps to more than half a span
          // on: that is disorder.
          if (sequence - last > sequence_span / 2) ++faults_;
        }
        last = sequence;
        ++seen_;
      }
    });
  }

  void stop_consumer() {
    done_.store(true, std::memory_order_release);
    consumer_.join();
  }

  void queue_or_yield(std::uint32_t sequence) {
    const std::uint32_t units = length_of(sequence) == 1 ? 1 : 2;
    while (queue_.queue_entry(EntryKind::note, units, frequency_of(sequence)) == QueueAnswer::full) {
      check_program_view();
      queue_.start_playback();
      std::this_thread::yield();
    }
    check_program_view();
  }

  void check_program_view() {
    const int notes = queue_.pending_notes();
    const int ticks = queue_.remaining_ticks();
    const int entries = queue_.queued_entries();
    if (notes < 0 || notes > 38 || ticks < 0 || ticks > 3 || entries < 0 || entries > 38) {
      ++view_faults_;
      if (view_faults_ < 5) ADD_FAILURE() << "view P " << notes << " R " << ticks << " entries " << entries;
    }
  }

  std::array<int, 65'536> sequence_of_divisor_{};
  std::thread consumer_;
  std::atomic<bool> done_{false};
  std::atomic<int> faults_{0};
  std::atomic<int> skips_{0};
  std::atomic<std::uint64_t> seen_{0};
  int view_faults_ = 0;
};

TEST_F(ToneQueueStress, ConcurrentConsumerSeesEveryEntryWholeAndInOrder) {
  constexpr std::uint32_t total = 60'000;
  start_consumer();
  for (std::uint32_t i = 0; i < total; ++i) {
    queue_or_yield(i);
    if (i % 7 == 0) queue_.start_playback();
  }
  queue_.start_playback();
  while (queue_.pending_notes() > 0 || queue_.remaining_ticks() > 0) {
    check_program_view();
    std::this_thread::yield();
  }
  stop_consumer();
  EXPECT_EQ(faults_.load(), 0);
  EXPECT_EQ(view_faults_, 0);
  EXPECT_EQ(skips_.load(), 0) << "no entry may be lost without a stop";
  EXPECT_EQ(seen_.load(), total);
}

TEST_F(ToneQueueStress, StopsUnderAConcurrentConsumerKeepOrderAndNeverTearAnEntry) {
  constexpr std::uint32_t total = 60'000;
  std::mt19937 random(12345);
  start_consumer();
  for (std::uint32_t i = 0; i < total; ++i) {
    queue_or_yield(i);
    const auto roll = random() % 64;
    if (roll == 0) {
      queue_.stop_sound();
      if (queue_.pending_notes() != 0 || queue_.remaining_ticks() != 0 ||
          queue_.queued_entries() != 0 || queue_.playing()) {
        ++view_faults_;
      }
    } else if (roll < 24) {
      queue_.start_playback();
    }
  }
  queue_.stop_sound();
  stop_consumer();
  // Once the clock has taken the last stop, its own counts of what it dropped must agree
  // with the program's view.
  step();
  EXPECT_FALSE(out_.speaker_on);
  EXPECT_EQ(queue_.pending_notes(), 0);
  EXPECT_EQ(queue_.remaining_ticks(), 0);
  EXPECT_EQ(queue_.queued_entries(), 0);
  EXPECT_FALSE(queue_.playing());
  EXPECT_EQ(faults_.load(), 0);
  EXPECT_EQ(view_faults_, 0);
  EXPECT_GT(seen_.load(), 0u);
}

// The program's thread queues, starts and stops in random order, stops with nothing queued
// after them included, against a consumer thread that ticks as fast as it can. Every entry
// carries its sequence number in its pitch and length, so that the clock shows which
// entry it took. After every step of either side: the read index has not passed the write
// index, no entry sounds that was not written or sounds a second time (entries sound in
// the order written, so each one's number is above the last one's and below the number
// being queued), and "full" is never answered while the ring had room.
TEST(ToneQueueRace, RandomQueueStartAndStopAgainstAConsumerTickingFlatOut) {
  constexpr int pitches = 1000;  // frequencies 37..1036: distinct divisors
  constexpr int lengths = 64;    // units 1..64: distinct lengths
  constexpr std::uint32_t identities = pitches * lengths;
  std::array<int, 65'536> pitch_of_divisor{};
  pitch_of_divisor.fill(-1);
  for (int i = 0; i < pitches; ++i) pitch_of_divisor[frequency_divisor(37 + i)] = i;
  std::array<int, 65'536> length_of_ticks{};
  length_of_ticks.fill(-1);
  for (int u = 1; u <= lengths; ++u) length_of_ticks[units_to_ticks(static_cast<std::uint32_t>(u))] = u - 1;

  platform::headless::HeadlessHost host{platform::headless::HeadlessConfig{}};
  Keyboard keyboard(host, false);
  ToneQueue queue(host, keyboard);

  std::atomic<std::uint64_t> attempted{0};  // sequence numbers handed to queue_entry so far
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> ticks_run{0};
  std::atomic<std::uint64_t> sounded{0};
  std::atomic<int> clock_faults{0};
  std::thread clock([&] {
    platform::TickOutput out;
    std::uint64_t tick = 0;
    std::int64_t last = -1;
    while (!done.load(std::memory_order_acquire)) {
      queue.playback_tick(++tick, out);
      ticks_run.store(tick, std::memory_order_release);
      if (!out.entry_started) continue;
      const int pitch = pitch_of_divisor[out.divisor];
      const int length = length_of_ticks[out.entry_length];
      if (pitch < 0 || length < 0 || !out.entry_is_note) {
        ++clock_faults;  // a slot never written
        continue;
      }
      const auto identity = static_cast<std::uint32_t>(length * pitches + pitch);
      // Unwrap the identity to the first sequence number above the last one that has it.
      const std::int64_t next = last + 1;
      const std::int64_t sequence =
          next + (static_cast<std::int64_t>(identity) - next % identities + identities) % identities;
      const std::uint64_t upper = attempted.load(std::memory_order_acquire);
      if (static_cast<std::uint64_t>(sequence) >= upper) ++clock_faults;  // stale or twice
      last = sequence;
      ++sounded;
    }
  });

  std::mt19937 random(20'240'601);
  std::uint64_t sequence = 0;
  int program_faults = 0;
  auto check = [&](const char* step) {
    const ToneQueue::Positions p = queue.positions();
    if (p.written - p.read > ToneQueue::ring_slots + 1) {
      if (++program_faults < 5) ADD_FAILURE() << step << ": read " << p.read << " passed write " << p.written;
    }
    const int entries = queue.queued_entries();
    if (entries < 0 || entries > tone_queue_capacity || queue.pending_notes() > entries) {
      if (++program_faults < 5) ADD_FAILURE() << step << ": " << entries << " entries";
    }
  };
  // The two sides must meet: the program starts once the clock ticks, and goes on past its
  // steps until the clock has sounded a good number of entries (a starved clock thread on a
  // loaded machine sounds few), or until far too many steps show that it never will.
  while (ticks_run.load(std::memory_order_acquire) == 0) std::this_thread::yield();
  constexpr std::uint64_t steps = 2'000'000;
  constexpr std::uint64_t enough_sounded = 20'000;
  for (std::uint64_t i = 0; i < steps || (sounded.load() < enough_sounded && i < 20 * steps); ++i) {
    const auto roll = random() % 16;
    if (roll < 9) {
      const ToneQueue::Positions before = queue.positions();
      const bool room = queue.queued_entries() < tone_queue_capacity &&
                        before.written - before.read < ToneQueue::ring_slots;
      const auto identity = static_cast<std::uint32_t>(sequence % identities);
      attempted.store(sequence + 1, std::memory_order_release);
      const QueueAnswer answer =
          queue.queue_entry(EntryKind::note, identity / pitches + 1, 37 + static_cast<int>(identity % pitches));
      if (answer == QueueAnswer::queued) {
        ++sequence;
      } else {
        if (room && ++program_faults < 5) ADD_FAILURE() << "full answered with room in the ring at step " << i;
        // As a program waits for room: on a machine where the two threads take turns on
        // one core, the clock must get its turn before the next stop drops everything.
        std::this_thread::yield();
      }
      check("queue");
    } else if (roll < 13) {
      queue.start_playback();
      check("start");
    } else {
      queue.stop_sound();
      if (queue.queued_entries() != 0 || queue.pending_notes() != 0 || queue.remaining_ticks() != 0) {
        if (++program_faults < 5) ADD_FAILURE() << "something left right after a stop";
      }
      check("stop");
    }
  }
  queue.stop_sound();
  done.store(true, std::memory_order_release);
  clock.join();
  EXPECT_EQ(program_faults, 0);
  EXPECT_EQ(clock_faults.load(), 0);
  EXPECT_GE(sounded.load(), enough_sounded) << "ticks " << ticks_run.load() << " queued " << sequence;
}

}  // namespace
}  // namespace services
