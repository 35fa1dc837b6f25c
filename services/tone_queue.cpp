#include "services/tone_queue.h"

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

ToneQueue::ToneQueue(platform::Host& host, Keyboard& keyboard) : host_(host), keyboard_(keyboard) {
  host_.attach_playback(this);
}

ToneQueue::~ToneQueue() {
  stop_sound();
  host_.attach_playback(nullptr);
}

// ---- the program's side -------------------------------------------------------------------

bool ToneQueue::flush_pending() const {
  return flush_done_.load(std::memory_order_acquire) !=
         flush_request_.load(std::memory_order_relaxed);
}

int ToneQueue::pending_notes() const {
  const std::uint32_t written = notes_written_.load(std::memory_order_relaxed);
  if (flush_pending()) return static_cast<int>(written - flush_notes_);
  return static_cast<int>(written - notes_taken_.load(std::memory_order_acquire));
}

int ToneQueue::remaining_ticks() const {
  if (flush_pending()) return 0;
  return static_cast<int>(remaining_.load(std::memory_order_acquire));
}

int ToneQueue::queued_entries() const {
  const std::uint32_t written = write_index_.load(std::memory_order_relaxed);
  const std::uint64_t request = flush_request_.load(std::memory_order_relaxed);
  if (flush_pending()) return static_cast<int>(written - static_cast<std::uint32_t>(request >> 32));
  return static_cast<int>(written - read_index_.load(std::memory_order_acquire));
}

bool ToneQueue::busy() const {
  // The clock stores R before it counts a note as taken, so reading P first can only see
  // the queue busier than it is, never idle while a fresh entry has just begun.
  const int notes = pending_notes();
  const int ticks = remaining_ticks();
  return (notes | ticks) >= 2;
}

bool ToneQueue::playing() const {
  const std::uint32_t starts = start_count_.load(std::memory_order_relaxed);
  if (flush_pending()) {
    return starts != static_cast<std::uint32_t>(flush_request_.load(std::memory_order_relaxed));
  }
  const std::uint64_t state = run_state_.load(std::memory_order_acquire);
  return (state >> 32) != 0 || starts != static_cast<std::uint32_t>(state);
}

QueueAnswer ToneQueue::queue_entry(EntryKind kind, std::uint32_t units, int frequency) {
  assert((kind == EntryKind::note || frequency == 0) && "a gap is always silent");
  assert(units > 0 && "an entry lasts at least one music unit");
  if (queued_entries() > tone_queue_capacity - 1) return QueueAnswer::full;
  const std::uint32_t index = write_index_.load(std::memory_order_relaxed);
  // Slots of entries dropped by stop_sound stay the clock's until it has taken the drop.
  if (index - read_index_.load(std::memory_order_acquire) >= ring_slots) return QueueAnswer::full;
  if (!frequency_accepted(frequency)) return QueueAnswer::bad_frequency;

  std::uint16_t length = units_to_ticks(units);
  if (length == 0) length = 1;
  ring_[index % ring_slots] = Entry{kind, length, frequency_divisor(frequency)};
  if (kind == EntryKind::note) {
    notes_written_.store(notes_written_.load(std::memory_order_relaxed) + 1,
                         std::memory_order_relaxed);
  }
  // Publishing the index publishes the entry whole: the clock reads a slot only below it.
  write_index_.store(index + 1, std::memory_order_seq_cst);
  return QueueAnswer::queued;
}

void ToneQueue::start_playback() {
  // The clock answers every start it has not seen; a start while it runs changes nothing.
  start_count_.fetch_add(1, std::memory_order_seq_cst);
}

void ToneQueue::stop_sound() {
  // The ring and R belong to the clock, so the drop is a request it takes at its next
  // tick; until then every view of the program's side treats the queue as empty.
  flush_notes_ = notes_written_.load(std::memory_order_relaxed);
  flush_request_.store(flush_word(write_index_.load(std::memory_order_relaxed),
                                  start_count_.load(std::memory_order_relaxed)),
                       std::memory_order_seq_cst);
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
    if (busy()) wait_until_left(1);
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

void ToneQueue::take_flush(std::uint64_t word, platform::TickOutput& out) noexcept {
  const auto through = static_cast<std::uint32_t>(word >> 32);
  std::uint32_t read = read_index_.load(std::memory_order_relaxed);
  std::uint32_t notes = notes_taken_.load(std::memory_order_relaxed);
  // At most ring_slots entries; their slots are not reused until read_index_ passes them.
  if (through - read <= ring_slots) {
    for (; read != through; ++read) {
      if (ring_[read % ring_slots].kind == EntryKind::note) ++notes;
    }
  }
  remaining_.store(0, std::memory_order_relaxed);
  notes_taken_.store(notes, std::memory_order_relaxed);
  read_index_.store(read, std::memory_order_release);
  if (speaker_on_) {
    speaker_on_ = false;
    out.switched_off = true;
  }
  running_ = false;
  starts_seen_ = static_cast<std::uint32_t>(word);
  run_state_.store(starts_seen_, std::memory_order_release);
  flush_seen_ = word;
  flush_done_.store(word, std::memory_order_release);
}

void ToneQueue::playback_tick(std::uint64_t /*tick*/, platform::TickOutput& out) noexcept {
  out.entry_started = false;
  out.entry_is_note = false;
  out.entry_length = 0;
  out.switched_off = false;

  // The write index first: an entry queued after a stop_sound is seen only with that stop.
  std::uint32_t written = write_index_.load(std::memory_order_seq_cst);
  std::uint64_t flush = flush_request_.load(std::memory_order_seq_cst);
  if (flush != flush_seen_) take_flush(flush, out);

  if (!running_) {
    const std::uint32_t starts = start_count_.load(std::memory_order_seq_cst);
    if (starts != starts_seen_) {
      running_ = true;
      starts_seen_ = starts;
      run_state_.store(std::uint64_t{1} << 32 | starts, std::memory_order_release);
    }
  }

  if (running_) {
    std::uint32_t left = remaining_.load(std::memory_order_relaxed);
    if (left > 0) {
      --left;
      remaining_.store(left, std::memory_order_release);
    }
    if (left == 0) {
      std::uint32_t read = read_index_.load(std::memory_order_relaxed);
      std::uint32_t starts = starts_seen_;
      if (read == written) {
        // Dry. Read the start count before looking again: a program that queued after our
        // first look and saw the clock still running has its start counted, or its entry is
        // seen here.
        starts = start_count_.load(std::memory_order_seq_cst);
        written = write_index_.load(std::memory_order_seq_cst);
        flush = flush_request_.load(std::memory_order_seq_cst);
        if (flush != flush_seen_) {
          take_flush(flush, out);
          read = read_index_.load(std::memory_order_relaxed);
          if (starts != starts_seen_) {
            running_ = true;  // started again since that stop_sound
            starts_seen_ = starts;
          }
        }
      }
      if (running_ && read != written) {
        const Entry entry = ring_[read % ring_slots];
        // R first, then P, then the slot is handed back: a program that sees the room
        // also sees the note counted as begun, and one that sees P fall sees the new R.
        remaining_.store(entry.length, std::memory_order_release);
        divisor_ = entry.divisor;
        if (entry.kind == EntryKind::note) {
          notes_taken_.store(notes_taken_.load(std::memory_order_relaxed) + 1,
                             std::memory_order_release);
        }
        read_index_.store(read + 1, std::memory_order_release);
        speaker_on_ = true;
        out.entry_started = true;
        out.entry_is_note = entry.kind == EntryKind::note;
        out.entry_length = entry.length;
      } else if (running_) {
        running_ = false;
        starts_seen_ = starts;
        if (speaker_on_) {
          speaker_on_ = false;
          out.switched_off = true;
        }
      }
      run_state_.store(std::uint64_t{running_} << 32 | starts_seen_, std::memory_order_release);
    }
  }

  // Dropped and followed at once by an entry queued after the stop: to the listener that is
  // a change of pitch at this boundary, not a switch-off.
  if (speaker_on_) out.switched_off = false;
  out.speaker_on = speaker_on_;
  out.divisor = speaker_on_ ? divisor_ : 0;
}

}  // namespace services
