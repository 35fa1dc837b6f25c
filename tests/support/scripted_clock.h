// Stand-ins for the tone queue in tests and measurements: ScriptedClock plays a fixed list
// of entries back to back from the first tick it is called on, as the queue's playback tick
// does; ScheduledClock plays each entry at a tick given; CountingClock and StoppingClock,
// for a device's own thread, count the ticks and sound until told to stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace platform::audio {

struct ScriptedEntry {
  std::uint16_t divisor = 0;
  std::uint16_t ticks = 0;
};

class ScriptedClock final : public PlaybackClock {
 public:
  /// Plays `entries` from tick `first_tick` on (0: from the first tick it is called on).
  explicit ScriptedClock(std::vector<ScriptedEntry> entries, std::uint64_t first_tick = 0)
      : entries_(std::move(entries)), first_tick_(first_tick) {}

  void playback_tick(std::uint64_t tick, TickOutput& out) noexcept override {
    ++calls_;
    last_tick_ = tick;
    if (first_tick_ == 0) first_tick_ = tick;
    if (tick < first_tick_) return;
    if (remaining_ > 0 && --remaining_ > 0) return;
    if (next_ < entries_.size()) {
      const ScriptedEntry& entry = entries_[next_++];
      out.speaker_on = true;
      out.divisor = entry.divisor;
      out.entry_started = true;
      out.entry_is_note = true;
      out.entry_length = entry.ticks;
      remaining_ = entry.ticks;
    } else if (out.speaker_on) {
      out.speaker_on = false;
      out.switched_off = true;
    }
  }

  /// The tick on which the first entry started (0 before it has).
  std::uint64_t first_tick() const { return first_tick_; }
  std::uint64_t calls() const { return calls_; }
  std::uint64_t last_tick() const { return last_tick_; }
  /// Ticks from the first entry's start to the speaker switching off.
  std::uint64_t total_ticks() const {
    std::uint64_t sum = 0;
    for (const ScriptedEntry& entry : entries_) sum += entry.ticks;
    return sum;
  }

 private:
  std::vector<ScriptedEntry> entries_;
  std::uint64_t first_tick_;
  std::size_t next_ = 0;
  std::uint32_t remaining_ = 0;
  std::uint64_t calls_ = 0;
  std::uint64_t last_tick_ = 0;
};

/// Plays a fixed list of (start tick, note?, divisor, length) entries, each at its own tick,
/// then goes quiet; records every tick it is called on.
class ScheduledClock final : public PlaybackClock {
 public:
  struct Entry {
    std::uint64_t start;
    bool note;
    std::uint16_t divisor;
    std::uint16_t length;
  };
  explicit ScheduledClock(std::vector<Entry> entries = {}) : entries_(std::move(entries)) {}

  void playback_tick(std::uint64_t k, TickOutput& out) noexcept override {
    ticks.push_back(k);
    out.entry_started = false;
    out.switched_off = false;
    const bool was_on = out.speaker_on;
    for (const Entry& e : entries_) {
      if (e.start == k) {
        out.entry_started = true;
        out.entry_is_note = e.note;
        out.divisor = e.divisor;
        out.entry_length = e.length;
        out.speaker_on = e.note;
        current_end_ = k + e.length;
      }
    }
    if (!out.entry_started && k == current_end_) out.speaker_on = false;
    out.switched_off = was_on && !out.speaker_on;
  }

  std::vector<std::uint64_t> ticks;

 private:
  std::vector<Entry> entries_;
  std::uint64_t current_end_ = 0;
};

/// Counts its calls and checks that ticks come one after another.
class CountingClock final : public PlaybackClock {
 public:
  void playback_tick(std::uint64_t tick, TickOutput&) noexcept override {
    const std::uint64_t last = last_.exchange(tick);
    if (last != 0 && tick != last + 1) out_of_order_.store(true);
    calls_.fetch_add(1);
  }
  std::uint64_t calls() const { return calls_.load(); }
  std::uint64_t last() const { return last_.load(); }
  bool out_of_order() const { return out_of_order_.load(); }

 private:
  std::atomic<std::uint64_t> calls_{0};
  std::atomic<std::uint64_t> last_{0};
  std::atomic<bool> out_of_order_{false};
};

/// Sounds from its first tick until told to stop, and switches off at the tick after that,
/// as the tone queue takes a stop_sound.
class StoppingClock final : public PlaybackClock {
 public:
  void playback_tick(std::uint64_t, TickOutput& out) noexcept override {
    out.switched_off = false;
    if (stop_.load()) {
      out.switched_off = out.speaker_on;
      out.speaker_on = false;
      taken_.store(true);
    } else {
      out.speaker_on = true;
      out.divisor = 2711;
      sounding_.store(true);
    }
  }
  void stop() { stop_.store(true); }
  bool sounding() const { return sounding_.load(); }
  bool taken() const { return taken_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> sounding_{false};
  std::atomic<bool> taken_{false};
};

}  // namespace platform::audio
