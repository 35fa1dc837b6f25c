// The speaker's tone queue: a ring of at most 38 entries filled by the program and emptied
// by the playback clock, which sounds them back to back at playback-tick boundaries.
//
// One producer (the program's thread) and one consumer (playback_tick, run by whatever
// renders the sound). Each side owns one 64-bit word, written only by itself, and reads the
// other side's word once per operation, so every decision is made from one consistent view;
// the consumer never locks, allocates, blocks or logs.
//
// Everything is a position in one stream of indices: entry n sits in slot n % ring_slots.
// - The program's word: the write index W (entries written, plus one index skipped by each
//   stop_sound), and how far back from W the last stop (F) and the last start (M) lie.
//   Entries below F are dropped; entries below M may begin while the clock is stopped.
// - The clock's word: its read index C (entries taken or dropped), R, and its tick count.
// A tick: if C < F, drop up to F (a stop not yet taken: R = 0, speaker off). Then, when the
// sounding entry has ended, take entry C if C < W and the speaker was on (playing on) or
// C < M (started); else switch off. A stop skips an index, so C < F holds exactly until the
// clock has taken it: until then the program's views read the queue as empty, R = 0.
// Why it is right: W, F and M are published together, so an entry is never seen without the
// stop or start that came after it; C only moves up to W (taken entries) or to F <= W
// (drops), so it never passes W. The program writes a slot only while fewer than
// ring_slots indices separate W from the C it has read, so no slot the clock may still read
// is overwritten, and W - C is at most ring_slots + 1: F and M further back than that are
// as good as never, and 16 bits of C are enough for the program to rebuild it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/host.h"
#include "services/keyboard.h"
#include "services/program_end.h"

namespace services {

inline constexpr int tone_queue_capacity = 38;
/// Divisor of the inaudible square wave that stands for silence inside the queue.
inline constexpr std::uint16_t silence_divisor = 18;

enum class EntryKind : std::uint8_t { gap = 0, note = 1 };
enum class PlaybackMode : std::uint8_t { foreground, background };
enum class QueueAnswer : std::uint8_t { queued, full, bad_frequency };

/// Playback ticks for `units` music units: u + floor(u / 2), at most 65,535.
std::uint16_t units_to_ticks(std::uint32_t units);
/// Timer divisor for a frequency of 37 Hz or more: floor(1193180 / f); 18 for f = 0.
std::uint16_t frequency_divisor(int frequency);

class ToneQueue final : public platform::PlaybackClock {
 public:
  /// Reserves the storage, foreground mode, stopped; attaches itself to the host.
  ToneQueue(platform::Host& host, Keyboard& keyboard);
  /// Stops the sound and detaches from the host, which lets the clock take that stop first.
  ~ToneQueue();
  ToneQueue(const ToneQueue&) = delete;
  ToneQueue& operator=(const ToneQueue&) = delete;

  /// Sounds `frequency` Hz (0 silence, 37..32767) for `duration` clock ticks (0..65535).
  void sound_tone(int frequency, float duration, const CallSite& site = CallSite::current());
  /// Empties the queue, switches the speaker off and stops the playback clock, at once.
  void stop_sound();

  /// Appends one entry of `units` music units; a gap always has frequency 0. `tempo` is
  /// the MusicString tempo it was written at, passed on to whoever records what sounded
  /// (0: none, as for sound_tone).
  QueueAnswer queue_entry(EntryKind kind, std::uint32_t units, int frequency,
                          std::uint8_t tempo = 0);
  /// Starts the playback clock if it is not running: the entries queued so far may begin,
  /// the first at the next tick.
  void start_playback();
  /// Waits (calling check_events on every pass) while P | R is 2 or more; no wait in background.
  void foreground_wait(const CallSite& site = CallSite::current());
  /// Waits until the playback clock has run at least one more tick.
  void wait_tick();
  /// Waits until the entry now sounding can have ended and made room (a full queue's retry).
  void wait_for_room();

  /// Ends the run in order when the host has been asked to end it (a signal); never waits.
  void check_ending() { host_.check_ending(); }

  PlaybackMode mode() const { return mode_; }
  void set_mode(PlaybackMode mode) { mode_ = mode; }

  /// Note entries queued and not yet begun (P), as the program sees it.
  int pending_notes() const;
  /// Playback ticks left of the entry now sounding (R), as the program sees it.
  int remaining_ticks() const;
  /// Entries in the queue, sounding one excluded.
  int queued_entries() const;
  /// P is 2 or more, or R is 2 or more beyond the host's playback lead, both from one view
  /// of the clock.
  bool busy() const;
  bool playing() const;

  /// The write index W and the clock's read index C as the program sees them now (for
  /// checks: C never passes W, and W - C is at most ring_slots + 1).
  struct Positions {
    std::uint32_t written;
    std::uint32_t read;
  };
  Positions positions() const;
  // Slots in the ring. The program sees at most 38 entries; the ring is larger so that
  // entries queued after stop_sound never land in a slot the consumer has not yet dropped
  // (a power of two, so the wrapping 32-bit indices pick a slot directly).
  static constexpr std::uint32_t ring_slots = 128;

  // platform::PlaybackClock: the consumer side.
  void playback_tick(std::uint64_t tick, platform::TickOutput& out) noexcept override;

 private:
  /// Waits until the sounding entry has at most `left` ticks left, or one tick when it has.
  void wait_until_left(std::uint32_t left);

  struct Entry {
    EntryKind kind;
    std::uint8_t tempo;
    std::uint16_t length;
    std::uint16_t divisor;
  };
  // How far back F and M are published; anything further lies below C already.
  static constexpr std::uint32_t farthest_back = 255;

  /// The clock's position, R and tick count, as the program reads them in one load.
  struct ClockView {
    std::uint32_t read;  // C, rebuilt from its 16 published bits
    std::uint32_t remaining;
    std::uint32_t ticks;
  };
  ClockView clock_view() const;
  /// The clock's position as the program counts it: a stop not yet taken counts as taken.
  std::uint32_t base(const ClockView& view) const;
  void publish_program_word();

  platform::Host& host_;
  Keyboard& keyboard_;
  // The host's playback lead: ticks its clock may run past the next before we can look.
  const int lead_;
  PlaybackMode mode_ = PlaybackMode::foreground;
  std::array<Entry, ring_slots> ring_{};

  // The two shared words (layouts in tone_queue.cpp).
  std::atomic<std::uint64_t> program_word_{0};
  std::atomic<std::uint64_t> clock_word_{0};

  // The program's own (its thread only): the positions it publishes, in full.
  std::uint32_t write_ = 0;       // W
  std::uint32_t stop_at_ = 0;     // F
  std::uint32_t start_at_ = 0;    // M
  std::uint32_t notes_written_ = 0;
  std::array<std::uint32_t, ring_slots> notes_before_{};  // notes written before each slot's entry
  // A start with nothing to begin counts as playing until the clock's next tick (as the
  // PC's clock runs that tick and then stops): the clock's tick count at that start.
  bool empty_start_ = false;
  std::uint32_t empty_start_tick_ = 0;

  // The clock's own (playback_tick only).
  std::uint32_t read_ = 0;  // C
  std::uint32_t remaining_ = 0;
  std::uint32_t ticks_ = 0;
  bool speaker_on_ = false;
  std::uint16_t divisor_ = 0;
};

}  // namespace services
