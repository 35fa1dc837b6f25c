#include "platform/record/sound_events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace platform::record {

void record_tick(SoundEventSink& sink, std::uint64_t tick, const TickOutput& out) {
  if (out.entry_started) {
    sink.add({tick, out.entry_is_note ? SoundEvent::Kind::note : SoundEvent::Kind::gap,
              out.divisor, out.entry_length, out.entry_tempo});
  }
  if (out.switched_off) sink.add({tick, SoundEvent::Kind::stop});
}

void TraceWriter::add(const SoundEvent& e) {
  char line[64];
  const int n = e.kind == SoundEvent::Kind::stop
                    ? std::snprintf(line, sizeof line, "%llu\tstop\n", static_cast<unsigned long long>(e.tick))
                    : std::snprintf(line, sizeof line, "%llu\t%s\t%u\t%u\n",
                                    static_cast<unsigned long long>(e.tick),
                                    e.kind == SoundEvent::Kind::note ? "note" : "gap",
                                    unsigned{e.divisor}, unsigned{e.length});
  out_.append(std::string_view(line, static_cast<std::size_t>(n)));
}

std::string format_trace(std::span<const SoundEvent> events) {
  StringOutput out;
  out.bytes.reserve(events.size() * 20);
  TraceWriter trace(out);
  for (const SoundEvent& e : events) trace.add(e);
  return std::move(out.bytes);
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
  auto take = [&h](const HeardEvent& done) {
    const SoundEvent& e = done.event;
    if (e.kind == SoundEvent::Kind::stop) {
      h.stops.push_back(e.tick);
      return;
    }
    if (e.kind == SoundEvent::Kind::note) {
      const bool tone = e.divisor >= lowest_heard_divisor;
      h.heard.push_back({tone ? Heard::Kind::tone : Heard::Kind::rest, e.tick, done.end,
                         tone ? e.divisor : std::uint16_t{0}});
    }
    if (e.tempo != 0) {
      if (!h.tempi.empty() && h.tempi.back().tempo == e.tempo && h.tempi.back().end == e.tick) {
        h.tempi.back().end = done.end;
      } else {
        h.tempi.push_back({e.tick, done.end, e.tempo});
      }
    }
  };
  EntryEnds ends;
  HeardEvent done;
  for (const SoundEvent& e : events) {
    if (e.tick >= end_tick) break;
    if (ends.add(e, done)) take(done);
  }
  if (ends.finish(end_tick, done)) take(done);
  return h;
}

}  // namespace platform::record
