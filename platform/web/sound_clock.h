// The playback clock where the sound runs it: on the shared rings' way the worklet runs the
// program's module on the program's own memory (worklet_sound.cpp, sound_thread.cpp), and
// its renderer calls this clock at every tick boundary, as the SDL device's callback does
// natively; the program's thread installs the tone queue here and reads how far the sound
// has got. So a program's thread kept from running for a while (a loaded machine) no
// longer starves the sound: the queue holds the notes ahead, and the sound takes them at
// their ticks on its own.
//
// The sound's side (playback_tick) never locks, allocates or blocks: it loads and stores
// atomic words only. The program's side waits for a running tick to end when it removes
// the queue, a few microseconds at most.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/host.h"

namespace platform::web {

class SoundClock final : public PlaybackClock {
 public:
  // ---- the sound's side ----
  void playback_tick(std::uint64_t tick, TickOutput& out) noexcept override {
    // Marked busy before the queue is read: detach() sees either the mark or a queue it has
    // taken away already (both sequentially consistent).
    in_tick_.store(1);
    if (PlaybackClock* clock = clock_.load()) clock->playback_tick(tick, out);
    ticks_run_.store(tick);
    in_tick_.store(0);
  }

  // ---- the program's side ----
  /// Installs the tone queue (nullptr: removes it; on return it is not running and will not
  /// be called again).
  void attach(PlaybackClock* clock) {
    clock_.store(clock);
    if (clock != nullptr) return;
    while (in_tick_.load() != 0) {
      // A tick takes microseconds; the sound's thread never waits for this one.
    }
  }

  /// Ticks the sound has run (1..n).
  std::uint64_t ticks_run() const { return ticks_run_.load(); }

 private:
  std::atomic<PlaybackClock*> clock_{nullptr};
  std::atomic<std::uint32_t> in_tick_{0};
  std::atomic<std::uint64_t> ticks_run_{0};
};

}  // namespace platform::web
