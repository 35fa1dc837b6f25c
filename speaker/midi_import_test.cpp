// The import's limits that need no player: a tune may last a day and no longer, to the
// playback tick, whatever the tempo the day is counted in.
#include "speaker/midi_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace speaker {
namespace {

// A format-0 file of one track at 1 pulse a quarter note, the track's events as given.
std::vector<unsigned char> file_of(const std::vector<unsigned char>& track) {
  std::vector<unsigned char> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 1,
                                     'M', 'T', 'r', 'k', 0, 0, 0, static_cast<unsigned char>(track.size())};
  for (const unsigned char b : track) file.push_back(b);
  return file;
}

// A file of one track at 1 pulse a quarter note and a quarter note a second: a note from 0
// to 1 s, then the track's end `end_pulse` pulses (seconds) from the start, its delta time
// three bytes long.
std::vector<unsigned char> day_file(std::uint32_t end_pulse) {
  const std::uint32_t delta = end_pulse - 1;
  std::vector<unsigned char> track = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,  // 1,000,000 us a quarter
                                      0x00, 0x90, 60, 100, 0x01, 0x80, 60, 0,
                                      static_cast<unsigned char>(0x80 | (delta >> 14 & 0x7F)),
                                      static_cast<unsigned char>(0x80 | (delta >> 7 & 0x7F)),
                                      static_cast<unsigned char>(delta & 0x7F), 0xFF, 0x2F, 0x00};
  return file_of(track);
}

// As day_file, with the tempo changed at pulse 400 (400 s) to `tempo` microseconds a
// quarter note: the day's bound is found again from there. The end event stands at byte 48.
std::vector<unsigned char> day_after_change_file(std::uint32_t tempo, std::uint32_t end_pulse) {
  const std::uint32_t delta = end_pulse - 400;
  std::vector<unsigned char> track = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0x90, 60, 100, 0x01, 0x80, 60, 0,
                                      0x83, 0x0F, 0xFF, 0x51, 0x03,  // 399 pulses on: the new tempo
                                      static_cast<unsigned char>(tempo >> 16), static_cast<unsigned char>(tempo >> 8),
                                      static_cast<unsigned char>(tempo),
                                      static_cast<unsigned char>(0x80 | (delta >> 14 & 0x7F)),
                                      static_cast<unsigned char>(0x80 | (delta >> 7 & 0x7F)),
                                      static_cast<unsigned char>(delta & 0x7F), 0xFF, 0x2F, 0x00};
  return file_of(track);
}

TEST(MidiImportLimits, ATuneLastsADayToTheTickAndNotOnePulseMore) {
  // 86,400 s are 50,337,281.25 playback ticks: the day's last tick. The track's end event
  // stands at byte 40 (14 of header, 8 of chunk head, 15 of events, 3 of delta time).
  const std::vector<unsigned char> day = day_file(86'400);
  const std::string tune = import_midi_text(day, "day.mid", {});
  EXPECT_NE(tune.find("# kept: 1 note of 1"), std::string::npos) << tune.substr(0, 400);
  const std::vector<unsigned char> longer = day_file(86'401);
  try {
    import_midi_text(longer, "longer.mid", {});
    ADD_FAILURE() << "a tune of a day and a second was read";
  } catch (const platform::record::MidiFileError& e) {
    EXPECT_EQ(std::string(e.what()), "its time runs past 24 hours at byte 40");
    EXPECT_EQ(e.offset(), 40u);
  }
}

TEST(MidiImportLimits, TheDayIsCountedOnThroughATempoChange) {
  // After 400 s, the 86,000 s left of the day are 43,000 pulses of 2 s or 172,000 of 0.5 s:
  // the last pulse of the day is kept, the one after it (86,402 s or 86,400.5 s) is not.
  struct Case {
    std::uint32_t tempo, last_pulse;
  };
  for (const Case c : {Case{2'000'000, 43'400}, Case{500'000, 172'400}}) {
    const std::string tune = import_midi_text(day_after_change_file(c.tempo, c.last_pulse), "day.mid", {});
    EXPECT_NE(tune.find("# kept: 1 note of 1"), std::string::npos) << c.tempo << ": " << tune.substr(0, 400);
    try {
      import_midi_text(day_after_change_file(c.tempo, c.last_pulse + 1), "longer.mid", {});
      ADD_FAILURE() << c.tempo << ": a tune of more than a day was read";
    } catch (const platform::record::MidiFileError& e) {
      EXPECT_EQ(std::string(e.what()), "its time runs past 24 hours at byte 48") << c.tempo;
    }
  }
}

}  // namespace
}  // namespace speaker
