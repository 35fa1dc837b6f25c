#include "platform/record/sound_events.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "platform/record/midi_file.h"
#include "platform/record/piano_roll.h"
#include "platform/record/scratch_file.h"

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

namespace platform::record {
namespace {

using Kind = SoundEvent::Kind;

std::string bytes_of(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// The PDF's pages are the SVG's own: each piece is one system of the drawing, in order,
// in a document that shows the window of the page it lies on.
TEST(PianoRoll, ThePagesShowTheDrawingsSystemsPageByPage) {
  // 100 s of a tone and a rest by turns at tempo 120: 15 systems of 7 s.
  std::vector<SoundEvent> events;
  for (std::uint64_t tick = 1; tick < 58'000; tick += 300) {
    events.push_back({tick, Kind::note, tick % 600 == 1 ? std::uint16_t{2711} : std::uint16_t{18}, 290, 120});
    events.push_back({tick + 290, Kind::gap, 18, 10, 120});
  }
  const std::uint64_t end = 58'300 * playback_tick_periods;
  const std::string svg = piano_roll_svg(events, end, "PAGES");
  std::vector<std::string> systems;  // each system's text, as the SVG has it
  for (std::size_t at = svg.find("<g class=\"system\""); at != std::string::npos;
       at = svg.find("<g class=\"system\"", at + 1)) {
    systems.push_back(svg.substr(at, svg.find("</g>\n", at) + 5 - at));
  }
  ASSERT_EQ(systems.size(), 15u);

  PianoRollSummary summary;
  for (const SoundEvent& e : events) summary.add(e);
  std::vector<std::string> pieces;
  std::vector<int> pages;  // the page each piece is drawn on
  PianoRollPass pass(summary, end, "PAGES", [&](std::string_view piece, bool new_page) {
    pieces.emplace_back(piece);
    pages.push_back((pages.empty() ? -1 : pages.back()) + (new_page ? 1 : 0));
  });
  for (const SoundEvent& e : events) pass.add(e);
  pass.finish();
  ASSERT_EQ(pieces.size(), systems.size());
  EXPECT_EQ(pages.front(), 0);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(pieces[i].find(systems[i]), std::string::npos);
    EXPECT_EQ(pieces[i].find("<g class=\"system\"", pieces[i].find("<g class=\"system\"") + 1), std::string::npos);
    const std::string window = "viewBox=\"0 " + std::to_string(pages[i] * 297) + " 210 297\"";
    EXPECT_NE(pieces[i].find(window), std::string::npos) << window;
    // The system lies on that page.
    const std::size_t top = systems[i].find(' ', systems[i].find("translate(")) + 1;
    const double y = std::stod(systems[i].substr(top));
    EXPECT_GE(y, pages[i] * 297.0);
    EXPECT_LT(y, (pages[i] + 1) * 297.0);
    // The title is on the first page's first piece, the white ground on each page's first.
    const bool first_of_page = i == 0 || pages[i] != pages[i - 1];
    EXPECT_EQ(pieces[i].find("fill=\"#fff\"/>") != std::string::npos, first_of_page);
    EXPECT_EQ(pieces[i].find(">PAGES</text>") != std::string::npos, i == 0);
  }
  EXPECT_EQ(pages.back(), 1);  // a keyboard of three rows: twelve systems to the first page
}

// A page shows a run still going as its last system: drawn from the events so far, it is
// the whole drawing's last system (bars, beats, stops, the end, the keyboard the tones so
// far need), under the header with the counts so far, and nothing of the systems before.
TEST(PianoRoll, ARunStillGoingIsDrawnAsItsLastSystem) {
  // Tones and rests by turns at tempo 120, with a higher tone from 50 s on (the keyboard
  // widens) and a switch-off every 11 s.
  std::vector<SoundEvent> events;
  for (std::uint64_t tick = 1; tick < 58'000; tick += 300) {
    const std::uint16_t divisor = tick % 600 != 1 ? 18 : tick > 29'000 ? 1000 : 2711;
    events.push_back({tick, Kind::note, divisor, 290, 120});
    events.push_back({tick + 290, Kind::gap, 18, 10, 120});
    if (tick % 6'300 == 1) events.push_back({tick + 295, Kind::stop});
  }
  const auto last_system = [](const std::string& svg) {
    const std::size_t at = svg.rfind("<g class=\"system\"");
    std::string text = svg.substr(at, svg.find("</g>\n", at) + 5 - at);
    // Where it stands on the page differs; what it holds may not.
    const std::size_t from = text.find("translate(");
    return text.erase(from, text.find(')', from) - from);
  };
  const auto header = [](const std::string& svg) {
    const std::size_t at = svg.find("<text class=\"head\"");
    return svg.substr(at, svg.find("</text>", at) - at);
  };
  // Ends in seconds, and the start of the system that holds each (systems of 7 s).
  const std::vector<std::pair<double, double>> ends = {
      {0.5, 0}, {6.99, 0}, {7.0, 0}, {7.5, 7}, {20.25, 14}, {58.0, 56}, {99.5, 98}};
  PianoRollLive live;
  std::size_t given = 0;
  for (const auto& [seconds, from] : ends) {
    SCOPED_TRACE(seconds);
    const auto end = static_cast<std::uint64_t>(seconds * timer_hz);
    while (given < events.size() && events[given].tick * playback_tick_periods <= end) live.add(events[given++]);
    const std::string drawn = live.last_system_svg(end, "LIVE");
    const std::string whole = piano_roll_svg(std::span(events.data(), given), end, "LIVE");
    EXPECT_EQ(drawn.find("<g class=\"system\""), drawn.rfind("<g class=\"system\""));
    EXPECT_NE(drawn.find("data-from=\"" + std::to_string(static_cast<int>(from)) + "\""), std::string::npos);
    EXPECT_EQ(last_system(drawn), last_system(whole));
    EXPECT_EQ(header(drawn), header(whole));
    EXPECT_EQ(drawn.substr(drawn.size() - 7), "</svg>\n");
  }
}

TEST(MidiFile, OneToneByteForByte) {
  // Divisor 2711 (key 69, 20 steps sharp: bend 8212) for 10 ticks, no tempo: the format's
  // 500,000 us a quarter. Its end, 20,480 periods, is 17.164 ms: 131.8 pulses of 3,840 a
  // quarter, rounded to 132 (two bytes of delta time, 0x81 0x04).
  const std::string track = bytes_of({0, 0xFF, 0x03, 4}) + "test" +
                            bytes_of({0, 0xC0, 0x50, 0, 0xB0, 0x65, 0, 0, 0xB0, 0x64, 0, 0, 0xB0, 6, 2,
                                      0, 0xB0, 0x26, 0, 0, 0xB0, 0x65, 0x7F, 0, 0xB0, 0x64, 0x7F,
                                      0, 0xE0, 0x14, 0x40, 0, 0x90, 69, 100, 0x81, 0x04, 0x80, 69, 64,
                                      0, 0xFF, 0x2F, 0});
  const std::string file = "MThd" + bytes_of({0, 0, 0, 6, 0, 0, 0, 1, 0x0F, 0x00}) + "MTrk" +
                           bytes_of({0, 0, 0, static_cast<int>(track.size())}) + track;
  EXPECT_EQ(midi_file(std::vector<SoundEvent>{{0, Kind::note, 2711, 10, 0}}, 10 * 2048, "test"), file);
}

// The messages of a format-0 file with their absolute pulses, read with no help from the
// writer: (pulse, status byte, first data byte).
std::vector<std::array<std::int64_t, 3>> messages_of(const std::string& file) {
  std::vector<std::array<std::int64_t, 3>> found;
  std::size_t at = 22;
  std::int64_t pulse = 0;
  auto byte = [&] { return static_cast<unsigned char>(file.at(at++)); };
  auto number = [&] {
    std::int64_t v = 0;
    unsigned char b = 0;
    do {
      b = byte();
      v = v << 7 | (b & 0x7F);
    } while (b & 0x80);
    return v;
  };
  while (at < file.size()) {
    pulse += number();
    const unsigned char status = byte();
    if (status == 0xFF) {
      const unsigned char type = byte();
      at += static_cast<std::size_t>(number());
      found.push_back({pulse, status, type});
    } else {
      const unsigned char first = byte();
      if ((status & 0xF0) != 0xC0) byte();
      found.push_back({pulse, status, first});
    }
  }
  return found;
}

TEST(MidiFile, TonesBeforeTheFirstTempoAreTimedByIt) {
  // 5,000 sound_tone tones of 10 ticks with no tempo (more than are kept in memory), then
  // one at T120: a quarter note of 514,926 us, so every earlier tone's start at tick t lies
  // at t * 2048 / 1193180 s, round(that / 0.514926 * 3840) pulses.
  std::vector<SoundEvent> events;
  for (std::uint64_t i = 0; i < 5000; ++i) events.push_back({i * 10, Kind::note, 4554, 10, 0});
  events.push_back({50'000, Kind::note, 4554, 10, 120});
  const auto messages = messages_of(midi_file(events, 50'010 * 2048, "t"));
  std::vector<std::int64_t> ons;
  int tempi = 0;
  for (const auto& [pulse, status, first] : messages) {
    if (status == 0x90) ons.push_back(pulse);
    if (status == 0xFF && first == 0x51) ++tempi;
  }
  EXPECT_EQ(tempi, 1);  // at the start, none later
  ASSERT_EQ(ons.size(), 5001u);
  for (std::size_t i = 0; i < ons.size(); i += 499) {
    const double seconds = static_cast<double>(i * 10 * 2048) / 1193180.0;
    EXPECT_EQ(ons[i], std::llround(seconds / 0.514926 * 3840)) << i;
  }
}

TEST(ScratchRecords, RecordsComeBackInOrderFromMemoryAndFile) {
  ScratchRecords<SoundEvent> kept(100);
  for (std::uint64_t i = 0; i < 20'000; ++i) kept.push_back({i, Kind::note, 4554, static_cast<std::uint16_t>(i)});
  EXPECT_EQ(kept.size(), 20'000u);
  for (int pass = 0; pass < 2; ++pass) {  // as often as needed
    std::uint64_t next = 0;
    kept.for_each([&](const SoundEvent& e) {
      EXPECT_EQ(e.tick, next);
      ++next;
    });
    EXPECT_EQ(next, 20'000u);
  }
  kept.clear();
  EXPECT_EQ(kept.size(), 0u);
}

}  // namespace
}  // namespace platform::record
