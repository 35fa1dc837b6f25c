// The speaker's tone queue: a ring of at most 38 entries filled by the program and emptied
// by the playback clock, which sounds them back to back at playback-tick boundaries.
//
// One producer (the program's thread) and one consumer (playback_tick, run by whatever
// renders the sound). They share only atomics; the consumer never locks, allocates, blocks
// or logs. The producer never writes what the consumer owns: stop_sound asks the consumer
// to drop everything queued up to that moment and, until it has, answers P = R = 0 itself.
// start_playback only counts: the clock starts at its next tick when it finds a start it
// has not answered, and a start made while it runs is answered when it next runs dry.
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
  /// Stops the sound and detaches from the host.
  ~ToneQueue();
  ToneQueue(const ToneQueue&) = delete;
  ToneQueue& operator=(const ToneQueue&) = delete;

  /// Sounds `frequency` Hz (0 silence, 37..32767) for `duration` clock ticks (0..65535).
  void sound_tone(int frequency, float duration, const CallSite& site = CallSite::current());
  /// Empties the queue, switches the speaker off and stops the playback clock, at once.
  void stop_sound();

  /// Appends one entry of `units` music units; a gap always has frequency 0.
  QueueAnswer queue_entry(EntryKind kind, std::uint32_t units, int frequency);
  /// Starts the playback clock if it is not running; the first entry sounds at the next tick.
  void start_playback();
  /// Waits (calling check_events on every pass) while P | R is 2 or more; no wait in background.
  void foreground_wait(const CallSite& site = CallSite::current());
  /// Waits until the playback clock has run at least one more tick.
  void wait_tick();
  /// Waits until the entry now sounding can have ended and made room (a full queue's retry).
  void wait_for_room();

  PlaybackMode mode() const { return mode_; }
  void set_mode(PlaybackMode mode) { mode_ = mode; }

  /// Note entries queued and not yet begun (P), as the program sees it.
  int pending_notes() const;
  /// Playback ticks left of the entry now sounding (R), as the program sees it.
  int remaining_ticks() const;
  /// Entries in the queue, sounding one excluded.
  int queued_entries() const;
  /// P | R is 2 or more (P read before R, so an entry taken in between never hides both).
  bool busy() const;
  bool playing() const;

  // platform::PlaybackClock: the consumer side.
  void playback_tick(std::uint64_t tick, platform::TickOutput& out) noexcept override;

 private:
  /// Waits until the sounding entry has at most `left` ticks left, or one tick when it has.
  void wait_until_left(std::uint32_t left);

  struct Entry {
    EntryKind kind;
    std::uint16_t length;
    std::uint16_t divisor;
  };
  // Slots in the ring. The program sees at most 38 entries; the ring is larger so that
  // entries queued after stop_sound never land in a slot the consumer has not yet dropped
  // (a power of two, so the wrapping 32-bit counters index it directly).
  static constexpr std::uint32_t ring_slots = 128;
  static std::uint64_t flush_word(std::uint32_t write_index, std::uint32_t start_count) {
    return static_cast<std::uint64_t>(write_index) << 32 | start_count;
  }
  /// Drops everything stop_sound asked to drop: consumer side.
  void take_flush(std::uint64_t word, platform::TickOutput& out) noexcept;
  /// True while the consumer has not yet taken the producer's last stop_sound.
  bool flush_pending() const;

  platform::Host& host_;
  Keyboard& keyboard_;
  PlaybackMode mode_ = PlaybackMode::foreground;
  std::array<Entry, ring_slots> ring_{};

  // Producer-owned (written only by the program's thread). Counters wrap at 2^32.
  std::atomic<std::uint32_t> write_index_{0};    // entries ever appended
  std::atomic<std::uint32_t> notes_written_{0};  // note entries ever appended
  std::atomic<std::uint32_t> start_count_{0};    // start_playback calls
  // Last stop_sound: the write index and start count at that moment, one word so that the
  // consumer reads the two together.
  std::atomic<std::uint64_t> flush_request_{0};
  std::uint32_t flush_notes_ = 0;  // notes_written_ at the last stop_sound (producer only)

  // Consumer-owned (written only by playback_tick); atomics where the program reads them.
  std::atomic<std::uint32_t> read_index_{0};   // entries ever taken or dropped
  std::atomic<std::uint32_t> notes_taken_{0};  // note entries ever taken or dropped
  std::atomic<std::uint32_t> remaining_{0};    // R
  std::atomic<std::uint64_t> flush_done_{0};   // the last flush request taken
  // Whether the clock runs (bit 32) and the start count it last answered (low 32 bits).
  std::atomic<std::uint64_t> run_state_{0};
  // Consumer-only state, never touched by the program's thread.
  bool running_ = false;
  std::uint32_t starts_seen_ = 0;
  std::uint64_t flush_seen_ = 0;
  bool speaker_on_ = false;
  std::uint16_t divisor_ = 0;
};

}  // namespace services
