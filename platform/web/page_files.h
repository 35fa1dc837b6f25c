// The files a page offers for a run it played, made by the writers the command's headless
// run uses, from what the run kept: so that each is byte for byte what `speaker --headless`
// writes for the same text and settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/transducer.h"
#include "platform/record/sound_events.h"

namespace platform::web {

/// What a recorded run kept (WebConfig::record): every playback tick's speaker state (the
/// words the worklet was sent, ticks 1, 2, ...), what sounded, and where the run ended.
struct RunRecord {
  std::vector<std::uint32_t> tick_states;
  record::SoundEventList events;
  std::uint64_t end_period = 0;
};

/// The sound as `--export=FILE.wav --rate=RATE` writes it: the ticks rendered again, at
/// `rate_hz` with `volume` and `model`, from period 0 to the run's end.
std::string wav_file(const RunRecord& run, std::uint32_t rate_hz, float volume,
                     audio::Transducer model);

/// The piano roll as `--plot=FILE.svg` writes it, titled `title`.
std::string plot_file(const RunRecord& run, std::string_view title);

/// The MIDI file as `--export=FILE.mid` writes it, its track named `track_name`; throws
/// record::MidiError for a run too long for the format.
std::string midi_file(const RunRecord& run, const std::string& track_name);

}  // namespace platform::web
