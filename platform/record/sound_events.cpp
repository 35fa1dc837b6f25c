/*
 * Turns the playback clock's ticks into events, and events into trace text, pitches, beat lengths
 * and what was heard. For the last, HearingStream passes events through EntryEnds, which holds
 * each back until its end is known, and take then sorts it into tones, rests, stops and tempo
 * stretches. Without finish the last event and the open stretch would be missing.
 */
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
  // Added after an entry of the same tick, which EntryEnds then leaves out as heard for no time.
  if (out.switched_off) sink.add({tick, SoundEvent::Kind::stop});
}

void TraceWriter::add(const SoundEvent& e) {
  // The longest line, with a 20-digit tick, takes 38 characters and the terminator, so nothing is
  // cut off.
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
  // Twice the divisor is 12 keys lower: 2711 gives about 69.005, 5422 about 57.005.
  return 69.0 + 12.0 * std::log2(hz / 440.0);
}

std::uint64_t beat_periods(std::uint8_t tempo) {
  // A music unit: 1.5 playback ticks of 2,048 periods.
  constexpr std::uint64_t unit_periods = 3 * playback_tick_periods / 2;
  // The division rounds down before the multiplication, so a beat is a whole number of units:
  // tempo 7 gives 3,428 of them.
  return tempo == 0 ? 0 : std::uint64_t{24'000} / tempo * unit_periods;
}

std::uint64_t heard_end_periods(std::span<const SoundEvent> events, std::uint64_t end_periods) {
  if (events.empty()) return end_periods;
  // Ticks never go back, so the last event is the latest. A stop at tick 10 moves an end of 20,000
  // periods to 20,480.
  return std::max(end_periods, events.back().tick * playback_tick_periods);
}

Hearing hear(std::span<const SoundEvent> events, std::uint64_t end_tick) {
  HearingStream stream;
  for (const SoundEvent& e : events) {
    // An event at end_tick itself is already outside the run.
    if (e.tick >= end_tick) break;
    stream.add(e);
  }
  stream.finish(end_tick);
  return {{stream.heard.begin(), stream.heard.end()},
          {stream.stops.begin(), stream.stops.end()},
          {stream.tempi.begin(), stream.tempi.end()}};
}

void HearingStream::add(const SoundEvent& event) {
  HeardEvent done;
  if (ends_.add(event, done)) take(done);
}

void HearingStream::finish(std::uint64_t end_tick) {
  HeardEvent done;
  // The last entry is taken before the open stretch is closed, as it may still lengthen it.
  if (ends_.finish(end_tick, done)) take(done);
  if (open) tempi.push_back(*open);
  open.reset();
}

void HearingStream::take(const HeardEvent& done) {
  const SoundEvent& e = done.event;
  if (e.kind == SoundEvent::Kind::stop) {
    stops.push_back(e.tick);
    return;
  }
  if (e.kind == SoundEvent::Kind::note) {
    // A note of divisor 18 is below 60 and becomes a rest, with its divisor set to 0.
    const bool tone = e.divisor >= lowest_heard_divisor;
    heard.push_back({tone ? Heard::Kind::tone : Heard::Kind::rest, e.tick, done.end,
                     tone ? e.divisor : std::uint16_t{0}});
  }
  if (e.tempo == 0) return;
  // Gaps count here though they are not put in heard: at one tempo, a note over ticks 1 to 65, a
  // gap to 74 and a rest to 149 make one stretch from 1 to 149.
  if (open && open->tempo == e.tempo && open->end == e.tick) {
    open->end = done.end;
    return;
  }
  if (open) tempi.push_back(*open);
  open = TempoSpan{e.tick, done.end, e.tempo};
  ++opened;
}

}  // namespace platform::record
