// For tests: what a run of calls sounds, tick by tick, as a list of tones. The calls are
// played by the speaker's player on the headless host, and every entry the playback clock
// starts is noted; two entries of one pitch back to back are one tone to the ear.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless/headless_host.h"
#include "speaker/player.h"

namespace speaker::testing {

/// A stretch of one pitch, in playback ticks [start, end); silences are what lies between.
struct HeardTone {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint16_t divisor = 0;
  friend bool operator==(const HeardTone&, const HeardTone&) = default;
};

/// What a run sounds: its tones, and the tick the speaker last went off.
struct Heard {
  std::vector<HeardTone> tones;
  std::uint64_t end = 0;
};

/// The queue's silence: rests and gaps.
inline constexpr std::uint16_t silent_divisor = 18;

class ListeningHost final : public platform::ForwardingHost {
 public:
  explicit ListeningHost(platform::Host& inner) : ForwardingHost(inner), tap_(*this) {}
  void attach_playback(platform::PlaybackClock* clock) override {
    clock_ = clock;
    inner().attach_playback(clock != nullptr ? &tap_ : nullptr);
  }
  Heard heard() const {
    Heard h{merged(), end_};
    return h;
  }

 private:
  struct Tap final : platform::PlaybackClock {
    explicit Tap(ListeningHost& h) : host(h) {}
    void playback_tick(std::uint64_t tick, platform::TickOutput& out) noexcept override {
      host.clock_->playback_tick(tick, out);
      if (out.entry_started) {
        if (!host.spans_.empty() && host.spans_.back().end > tick) host.spans_.back().end = tick;
        host.spans_.push_back({tick, tick + out.entry_length, out.divisor});
      }
      if (out.switched_off) {
        if (!host.spans_.empty() && host.spans_.back().end > tick) host.spans_.back().end = tick;
        host.end_ = tick;
      }
    }
    ListeningHost& host;
  };

  std::vector<HeardTone> merged() const {
    std::vector<HeardTone> out;
    for (const HeardTone& s : spans_) {
      if (s.divisor == silent_divisor) continue;
      if (!out.empty() && out.back().end == s.start && out.back().divisor == s.divisor) {
        out.back().end = s.end;
      } else {
        out.push_back(s);
      }
    }
    return out;
  }

  Tap tap_;
  platform::PlaybackClock* clock_ = nullptr;
  std::vector<HeardTone> spans_;
  std::uint64_t end_ = 0;
};

/// Plays `lines` (one call each, comments and blank lines skipped) from a fresh start.
inline Heard hear_lines(const std::vector<std::string>& lines) {
  platform::headless::HeadlessHost headless({});
  ListeningHost host(headless);
  {
    Player player(host, {});
    std::size_t number = 0;
    for (const std::string& line : lines) {
      ++number;
      if (is_call_line(line)) player.play(line, Origin{Origin::Kind::line, number});
    }
    player.finish();
  }
  return host.heard();
}

}  // namespace speaker::testing
