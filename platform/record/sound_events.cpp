#include "platform/record/sound_events.h"

#include <algorithm>
#include <cmath>

namespace platform::record {

void record_tick(SoundEventSink& sink, std::uint64_t tick, const TickOutput& out) {
  if (out.entry_started) {
    sink.add({tick, out.entry_is_note ? SoundEvent::Kind::note : SoundEvent::Kind::gap,
              out.divisor, out.entry_length, out.entry_tempo});
  }
  if (out.switched_off) sink.add({tick, SoundEvent::Kind::stop});
}

std::string format_trace(std::span<const SoundEvent> events) {
  std::string trace;
  trace.reserve(events.size() * 20);
  for (const SoundEvent& e : events) {
    trace += std::to_string(e.tick);
    if (e.kind == SoundEvent::Kind::stop) {
      trace += "\tstop\n";
      continue;
    }
    trace += e.kind == SoundEvent::Kind::note ? "\tnote\t" : "\tgap\t";
    trace += std::to_string(e.divisor);
    trace += '\t';
    trace += std::to_string(e.length);
    trace += '\n';
  }
  return trace;
}

double key_of_divisor(std::uint16_t divisor) {
  const double hz = static_cast<double>(timer_hz) / divisor;
  return 69.0 + 12.0 * std::log2(hz / 440.0);
}

std::uint64_t beat_periods(std::uint8_t tempo) {
  // A music unit: 1.5 playback ticks of 2,048 periods.
  constexpr std::uint64_t unit_periods = 3 * playback_tick_periods / 2;
  return tempo == 0 ? 0 : std::uint64_t{24'000} / tempo * unit_periods;
}

std::uint64_t heard_end_periods(std::span<const SoundEvent> events, std::uint64_t end_periods) {
  if (events.empty()) return end_periods;
  return std::max(end_periods, events.back().tick * playback_tick_periods);
}

Hearing hear(std::span<const SoundEvent> events, std::uint64_t end_tick) {
  Hearing h;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const SoundEvent& e = events[i];
    if (e.tick >= end_tick) break;
    if (e.kind == SoundEvent::Kind::stop) {
      h.stops.push_back(e.tick);
      continue;
    }
    std::uint64_t end = std::min(e.tick + e.length, end_tick);
    if (i + 1 < events.size()) end = std::min(end, events[i + 1].tick);
    if (end <= e.tick) continue;
    if (e.kind == SoundEvent::Kind::note) {
      const bool tone = e.divisor >= lowest_heard_divisor;
      h.heard.push_back({tone ? Heard::Kind::tone : Heard::Kind::rest, e.tick, end,
                         tone ? e.divisor : std::uint16_t{0}});
    }
    if (e.tempo != 0) {
      if (!h.tempi.empty() && h.tempi.back().tempo == e.tempo && h.tempi.back().end == e.tick) {
        h.tempi.back().end = end;
      } else {
        h.tempi.push_back({e.tick, end, e.tempo});
      }
    }
  }
  return h;
}

}  // namespace platform::record
