// midi_file for the programs: libsmf, and GLib behind it, are loaded with the MIDI writer
// module by the first run that writes a MIDI file.
#include "platform/record/midi_file.h"
#include "platform/record/midi_module.h"

namespace platform::record {

std::string midi_file(std::span<const SoundEvent> events, std::uint64_t end_periods,
                      const std::string& track_name) {
  try {
    const MidiModule& module =
        load_module<MidiModule>(midi_module_file, midi_module_entry, "the MIDI writer module");
    return module.file(events, end_periods, track_name);
  } catch (const SetupFailed& failed) {
    throw MidiError(failed.what());
  }
}

}  // namespace platform::record
