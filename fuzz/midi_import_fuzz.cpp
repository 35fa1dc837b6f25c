// A MIDI file's melody on arbitrary bytes: the reader either refuses the file with its
// own error (where, and why) or the import writes a tune, and every line of that tune is a
// MusicString play_music takes without error, checked on a headless queue within a budget
// of virtual time. Chords are arpeggiated for every other input that lasts ten minutes or
// less (a chord of a day would be written as seven million notes).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/record/midi_reader.h"
#include "services/keyboard.h"
#include "services/music.h"
#include "services/program_end.h"
#include "services/tone_queue.h"
#include "speaker/midi_import.h"
#include "tests/support/checking_host.h"

namespace {

// A minute of music in virtual time is enough to see the tune's lines play.
constexpr std::uint64_t budget_periods = 60 * platform::timer_hz;
// The lines played: the rest are only written.
constexpr std::size_t lines_played = 200;
constexpr std::uint64_t longest_arpeggio_ticks = 600 * platform::timer_hz / platform::playback_tick_periods;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  speaker::ImportOptions options;
  std::vector<std::string> lines;
  try {
    platform::record::MemorySource source(bytes);
    {
      speaker::MidiImport first(source, "fuzz.mid", options, {});
      first.survey();
      options.arpeggio = size % 2 == 1 && first.counts().length_ticks <= longest_arpeggio_ticks;
    }
    speaker::MidiImport import(source, "fuzz.mid", options, {});
    import.survey();
    import.write([&lines](std::string_view line) {
      if (lines.size() < lines_played) lines.emplace_back(line);
    });
    if (import.counts().kept == 0) fuzz::finding("a tune written of no note");
  } catch (const platform::record::MidiFileError& e) {
    if (e.offset() > size) fuzz::finding("an error past the end of the file", static_cast<long long>(e.offset()));
    return 0;
  } catch (const speaker::NothingToImport&) {
    return 0;
  }
  fuzz::MusicRig rig(budget_periods);
  services::ToneQueue& queue = rig.queue;
  services::MusicPlayer& player = rig.player;
  try {
    for (const std::string& line : lines) {
      if (!line.empty() && line[0] != '#') player.play_music(line);
    }
  } catch (const services::RunTimeError& e) {
    fuzz::finding("the tune's MusicString fails", e.number());
  } catch (const platform::RunStopped& e) {
    if (e.exit_status() != fuzz::budget_spent) fuzz::finding("wait on nothing", e.exit_status());
  }
  queue.stop_sound();
  return 0;
}
