// The speaker's tone queue: a ring of at most 38 entries filled by the program and emptied
// by the playback clock, which sounds them back to back at playback-tick boundaries.
//
// One producer (the program's thread) and one consumer (playback_tick, run by whatever
// renders the sound). They share only atomics; the consumer never locks, allocates, blocks
// or logs. The producer never writes what the consumer owns: stop_sound asks the consumer
// to drop everything queued up to that moment and, until it has, answers P = R = 0 itself.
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

  PlaybackMode mode() const { return mode_; }
  void set_mode(PlaybackMode mode) { mode_ = mode; }

  /// Note entries queued and not yet begun (P), as the program sees it.
  int pending_notes() const;
  /// Playback ticks left of the entry now sounding (R), as the program sees it.
  int remaining_ticks() const;
  /// Entries in the queue, sounding one excluded.
  int queued_entries() const;
  bool busy() const { return (pending_notes() | remaining_ticks()) >= 2; }
  bool playing() const;

  // platform::PlaybackClock: the consumer side.
  void playback_tick(std::uint64_t tick, platform::TickOutput& out) noexcept override;

 private:
  struct Entry {
    EntryKind kind;
    std::uint16_t length;
    std::uint16_t divisor;
  };

  platform::Host& host_;
  Keyboard& keyboard_;
  PlaybackMode mode_ = PlaybackMode::foreground;
  std::array<Entry, tone_queue_capacity + 1> ring_{};
  // Implementation state (indices, counters, flush handshake) is the implementer's; only
  // atomics are shared between the two sides.
  std::atomic<std::uint32_t> write_index_{0};    // producer-owned
  std::atomic<std::uint32_t> read_index_{0};     // consumer-owned
  std::atomic<std::uint32_t> notes_written_{0};  // producer-owned
  std::atomic<std::uint32_t> notes_taken_{0};    // consumer-owned
  std::atomic<std::uint32_t> remaining_{0};      // consumer-owned (R)
  std::atomic<bool> playing_{false};
  std::atomic<std::uint32_t> flush_request_{0};  // producer-owned
  std::atomic<std::uint32_t> flush_done_{0};     // consumer-owned
  std::atomic<std::uint32_t> flush_write_index_{0};
  std::atomic<std::uint32_t> flush_notes_{0};
};

}  // namespace services
