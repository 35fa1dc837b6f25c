#include "platform/record/sound_events.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/record/midi_file.h"
#include "platform/record/piano_roll.h"

namespace platform::record {
namespace {

using Kind = SoundEvent::Kind;

TEST(SoundEvents, TheTraceHasOneLinePerEntryAndSwitchOff) {
  SoundEventList list;
  const std::vector<SoundEvent>& events = list.events;
  TickOutput out;
  out.entry_started = true;
  out.entry_is_note = true;
  out.divisor = 4554;
  out.entry_length = 64;
  out.entry_tempo = 120;
  record_tick(list, 1, out);
  out.entry_is_note = false;
  out.divisor = 18;
  out.entry_length = 9;
  record_tick(list, 65, out);
  record_tick(list, 70, TickOutput{});  // nothing happened
  TickOutput off;
  off.switched_off = true;
  record_tick(list, 74, off);
  EXPECT_EQ(format_trace(events), "1\tnote\t4554\t64\n65\tgap\t18\t9\n74\tstop\n");
  EXPECT_EQ(events[0].tempo, 120);
}

TEST(SoundEvents, WhatWasHeard) {
  // L16 N25 at tempo 120 (64 ticks and a gap of 9), a rest of 75, then a sound_tone of
  // 33 ticks cut short by a stop after 10, and a tone of divisor 37, 32,248 Hz.
  const std::vector<SoundEvent> events = {
      {1, Kind::note, 4554, 64, 120}, {65, Kind::gap, 18, 9, 120}, {74, Kind::note, 18, 75, 120},
      {149, Kind::stop},              {200, Kind::note, 2711, 33, 0}, {210, Kind::stop},
      {300, Kind::note, 37, 33, 0},   {333, Kind::stop}};
  const Hearing h = hear(events, 1000);
  ASSERT_EQ(h.heard.size(), 4u);
  EXPECT_EQ(h.heard[0].kind, Heard::Kind::tone);
  EXPECT_EQ(h.heard[0].start, 1u);
  EXPECT_EQ(h.heard[0].end, 65u);
  EXPECT_EQ(h.heard[1].kind, Heard::Kind::rest);
  EXPECT_EQ(h.heard[1].end, 149u);
  EXPECT_EQ(h.heard[2].end, 210u);  // the stop cut it
  EXPECT_EQ(h.heard[3].kind, Heard::Kind::rest);  // 32,248 Hz: above hearing
  EXPECT_EQ(h.stops, (std::vector<std::uint64_t>{149, 210, 333}));
  ASSERT_EQ(h.tempi.size(), 1u);  // one stretch at 120, gap and rest included
  EXPECT_EQ(h.tempi[0].start, 1u);
  EXPECT_EQ(h.tempi[0].end, 149u);
}

TEST(SoundEvents, ATempoStretchEndsAtAStopOrAChange) {
  const std::vector<SoundEvent> events = {
      {1, Kind::note, 4554, 10, 120}, {11, Kind::stop},  {20, Kind::note, 4554, 10, 120},
      {30, Kind::note, 4554, 10, 200}, {40, Kind::stop}};
  const Hearing h = hear(events, 1000);
  ASSERT_EQ(h.tempi.size(), 3u);
  EXPECT_EQ(h.tempi[1].start, 20u);
  EXPECT_EQ(h.tempi[2].tempo, 200);
}

TEST(SoundEvents, BeatsAndPitches) {
  // A quarter at tempo 120 is 200 music units of 3,072 periods; at 32, 750.
  EXPECT_EQ(beat_periods(120), 200u * 3072u);
  EXPECT_EQ(beat_periods(32), 750u * 3072u);
  EXPECT_EQ(midi_tempo(120), 514'926u);
  // Divisor 2711 sounds 440.125 Hz: key 69 and 0.49 cents sharp, a bend of 0.0049 of
  // a semitone in 4,096 steps a semitone, 20 steps.
  EXPECT_NEAR(key_of_divisor(2711), 69.0049, 0.0001);
  const MidiPitch a = midi_pitch(2711);
  EXPECT_EQ(a.key, 69);
  EXPECT_EQ(a.bend, 8192 + 20);
  EXPECT_EQ(midi_pitch(37).key, -1);  // 32,248 Hz: above key 127
}

TEST(PianoRoll, KeysAreNamedAsTheLanguageNamesNotes) {
  EXPECT_EQ(key_name(36), "O0 C");   // N1
  EXPECT_EQ(key_name(60), "O2 C");   // N25, middle C
  EXPECT_EQ(key_name(69), "O2 A");   // N34, 440 Hz
  EXPECT_EQ(key_name(119), "O6 B");  // N84
  EXPECT_EQ(key_name(35), "O-1 B");  // below the language's range, as sound_tone can go
}

TEST(PianoRoll, ARunWithNothingHeardIsStillADrawing) {
  const std::string svg = piano_roll_svg({}, 3 * timer_hz, "SILENT");
  EXPECT_NE(svg.find("<svg "), std::string::npos);
  EXPECT_NE(svg.find("0 tones, 0 rests, 0 stops in 3.0 s"), std::string::npos);
  EXPECT_EQ(svg.find("class=\"tone\"><rect"), std::string::npos);
}

}  // namespace
}  // namespace platform::record
