#include "services/tone_queue.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "services/values.h"

namespace services {
namespace {

constexpr std::uint32_t max_ticks = 65'535;
constexpr int lowest_frequency = 37;     // divisor 32,248
constexpr int highest_frequency = 32'767;  // divisor 36

bool frequency_accepted(int frequency) {
  return frequency == 0 || (frequency >= lowest_frequency && frequency <= highest_frequency);
}

}  // namespace

std::uint16_t units_to_ticks(std::uint32_t units) {
  const std::uint64_t ticks = std::uint64_t{units} + units / 2;
  return static_cast<std::uint16_t>(ticks > max_ticks ? max_ticks : ticks);
}

std::uint16_t frequency_divisor(int frequency) {
  assert(frequency_accepted(frequency) && "frequency_divisor needs 0 or 37..32767");
  if (frequency <= 0) return silence_divisor;
  return static_cast<std::uint16_t>(platform::timer_hz / static_cast<std::uint64_t>(frequency));
}

ToneQueue::ToneQueue(platform::Host& host, Keyboard& keyboard)
    : host_(host), keyboard_(keyboard), lead_(static_cast<int>(host.playback_lead_ticks())) {
  host_.attach_playback(this);
}

ToneQueue::~ToneQueue() {
  // The stop is taken at the clock's next tick, which a sound device lets the clock run
  // before it lets go of it (host.h): detached before that, the last note would sound on
  // until the device closes. A wait here could not do it on every host: the headless clock
  // runs only while the program waits, and a wait may throw.
  stop_sound();
  host_.attach_playback(nullptr);
}

// ---- the two words ---------------------------------------------------------------------
//
// The program's word: W in bits 0-31, W - F in bits 32-39 and W - M in bits 40-47 (each at
// most farthest_back). The clock's word: C in bits 0-15, R in bits 16-31, its tick count in
// bits 32-63.

namespace {

// a < b for positions less than 2^31 apart.
bool before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(b - a) > 0; }

}  // namespace

void ToneQueue::publish_program_word() {
  const std::uint64_t since_stop = std::min(write_ - stop_at_, farthest_back);
  const std::uint64_t since_start = std::min(write_ - start_at_, farthest_back);
  // Release: the clock that sees this W sees the slots below it whole.
  program_word_.store(std::uint64_t{write_} | since_stop << 32 | since_start << 40,
                      std::memory_order_release);
}

ToneQueue::ClockView ToneQueue::clock_view() const {
  // Acquire: the clock is done with every slot below the C it published.
  const std::uint64_t word = clock_word_.load(std::memory_order_acquire);
  const auto low = static_cast<std::uint16_t>(word);
  // W - C is at most ring_slots + 1, so its low 16 bits are the whole of it.
  const auto behind = static_cast<std::uint16_t>(static_cast<std::uint16_t>(write_) - low);
  return {write_ - behind, static_cast<std::uint32_t>(word >> 16 & 0xFFFF),
          static_cast<std::uint32_t>(word >> 32)};
}

std::uint32_t ToneQueue::base(const ClockView& view) const {
  return before(view.read, stop_at_) ? stop_at_ : view.read;
}

// ---- the program's side -------------------------------------------------------------------

int ToneQueue::pending_notes() const {
  const std::uint32_t from = base(clock_view());
  if (from == write_) return 0;
  return static_cast<int>(notes_written_ - notes_before_[from % ring_slots]);
}

int ToneQueue::remaining_ticks() const {
  const ClockView view = clock_view();
  return base(view) == view.read ? static_cast<int>(view.remaining) : 0;
}

ToneQueue::Positions ToneQueue::positions() const { return {write_, clock_view().read}; }

int ToneQueue::queued_entries() const { return static_cast<int>(write_ - base(clock_view())); }

bool ToneQueue::busy() const {
  const ClockView view = clock_view();
  const std::uint32_t from = base(view);
  const std::uint32_t notes = from == write_ ? 0 : notes_written_ - notes_before_[from % ring_slots];
  const std::uint32_t ticks = from == view.read ? view.remaining : 0;
  // On a clock that runs several ticks at once, "one tick left" comes that much sooner:
  // the next entry must be queued before the step that will end the sounding one.
  return notes >= 2 || ticks >= 2 + static_cast<std::uint32_t>(lead_);
}

bool ToneQueue::playing() const {
  const ClockView view = clock_view();
  const std::uint32_t from = base(view);
  if (from == view.read && view.remaining > 0) return true;   // an entry sounds
  if (before(from, start_at_)) return true;                   // started, not yet begun
  return empty_start_ && view.ticks == empty_start_tick_;
}

QueueAnswer ToneQueue::queue_entry(EntryKind kind, std::uint32_t units, int frequency,
                                   std::uint8_t tempo) {
  assert((kind == EntryKind::note || frequency == 0) && "a gap is always silent");
  assert(units > 0 && "an entry lasts at least one music unit");
  const ClockView view = clock_view();
  if (write_ - base(view) > tone_queue_capacity - 1) return QueueAnswer::full;
  // Slots of entries dropped by stop_sound stay the clock's until it has passed them.
  if (write_ - view.read >= ring_slots) return QueueAnswer::full;
  if (!frequency_accepted(frequency)) return QueueAnswer::bad_frequency;

  std::uint16_t length = units_to_ticks(units);
  if (length == 0) length = 1;
  ring_[write_ % ring_slots] = Entry{kind, tempo, length, frequency_divisor(frequency)};
  notes_before_[write_ % ring_slots] = notes_written_;
  if (kind == EntryKind::note) ++notes_written_;
  ++write_;
  publish_program_word();
  return QueueAnswer::queued;
}

void ToneQueue::start_playback() {
  // Every entry queued so far may begin; the clock, if it runs already, plays on anyway.
  const ClockView view = clock_view();
  empty_start_ = base(view) == write_ && !(base(view) == view.read && view.remaining > 0);
  empty_start_tick_ = view.ticks;
  start_at_ = write_;
  publish_program_word();
}

void ToneQueue::stop_sound() {
  empty_start_ = false;
  // Nothing queued since the last stop: that one already holds (taken or not).
  if (write_ == stop_at_) return;
  // The ring and R belong to the clock, so the drop is a position it takes at its next
  // tick; the skipped index tells the program whether it has.
  ++write_;
  stop_at_ = write_;
  start_at_ = write_;
  publish_program_word();
}

void ToneQueue::wait_tick() {
  platform::WaitFor what;
  what.tick = true;
  host_.wait(what);
}

void ToneQueue::wait_until_left(std::uint32_t left) {
  // Nothing the waiting loops look at can change before the sounding entry is down to
  // `left` ticks, so one wait to that moment replaces a wake-up on every tick. The deadline
  // is put one tick early: a host whose clock has already passed a boundary it has not yet
  // ticked then costs one more pass, never a late one.
  platform::WaitFor what;
  // Under the keyboard watch a Pause must hold the program at once, not after the note.
  what.key_event = keyboard_.watching();
  const auto now_left = static_cast<std::uint32_t>(remaining_ticks());
  if (now_left >= left + 2) {
    const std::uint64_t tick = host_.now() / platform::playback_tick_periods;
    what.deadline = (tick + (now_left - left - 1)) * platform::playback_tick_periods;
  } else {
    what.tick = true;
  }
  host_.wait(what);
}

void ToneQueue::wait_for_room() { wait_until_left(0); }

void ToneQueue::foreground_wait(const CallSite& site) {
  if (mode_ == PlaybackMode::background) return;
  while (busy()) {
    keyboard_.check_events(site);
    // Busy ends no earlier than when the sounding entry has one tick left.
    if (busy()) wait_until_left(1 + static_cast<std::uint32_t>(lead_));
  }
}

void ToneQueue::sound_tone(int frequency, float duration, const CallSite& site) {
  if (std::signbit(duration) || std::isnan(duration)) raise_error(5, site);
  if (duration == 0) {
    stop_sound();
    return;
  }
  const double ticks = static_cast<double>(duration);
  if (round_half_even(ticks) > max_ticks) raise_error(5, site);
  // duration * 22 is exact in double, so the rounding sees the true product.
  double units = round_half_even(ticks * 22.0);
  if (units > max_ticks) units = max_ticks;
  if (units == 0) return;

  foreground_wait(site);
  for (;;) {
    const QueueAnswer answer = queue_entry(EntryKind::note, static_cast<std::uint32_t>(units),
                                           frequency);
    if (answer == QueueAnswer::queued) break;
    if (answer == QueueAnswer::bad_frequency) raise_error(5, site);
    // Full (background mode only): room comes when the sounding entry ends.
    wait_for_room();
  }
  start_playback();
}

// ---- the playback clock's side ------------------------------------------------------------

void ToneQueue::playback_tick(std::uint64_t /*tick*/, platform::TickOutput& out) noexcept {
  out.entry_started = false;
  out.entry_is_note = false;
  out.entry_length = 0;
  out.entry_tempo = 0;
  const bool was_on = speaker_on_;

  // The one view of the program for this tick.
  const std::uint64_t word = program_word_.load(std::memory_order_acquire);
  const auto written = static_cast<std::uint32_t>(word);
  const std::uint32_t stop_at = written - static_cast<std::uint32_t>(word >> 32 & 0xFF);
  const std::uint32_t start_at = written - static_cast<std::uint32_t>(word >> 40 & 0xFF);

  if (before(read_, stop_at)) {
    read_ = stop_at;
    remaining_ = 0;
    speaker_on_ = false;
  }
  if (remaining_ > 0) --remaining_;
  if (remaining_ == 0) {
    if (read_ != written && (speaker_on_ || before(read_, start_at))) {
      const Entry entry = ring_[read_ % ring_slots];
      ++read_;
      remaining_ = entry.length;
      divisor_ = entry.divisor;
      speaker_on_ = true;
      out.entry_started = true;
      out.entry_is_note = entry.kind == EntryKind::note;
      out.entry_length = entry.length;
      out.entry_tempo = entry.tempo;
    } else {
      speaker_on_ = false;
    }
  }
  ++ticks_;
  // Release: the program that sees this C may reuse the slots below it.
  clock_word_.store(std::uint64_t{read_ & 0xFFFF} | std::uint64_t{remaining_} << 16 |
                        std::uint64_t{ticks_} << 32,
                    std::memory_order_release);

  // Dropped and followed at once by an entry queued after the stop: to the listener that is
  // a change of pitch at this boundary, not a switch-off.
  out.switched_off = was_on && !speaker_on_;
  out.speaker_on = speaker_on_;
  out.divisor = speaker_on_ ? divisor_ : 0;
}

}  // namespace services
