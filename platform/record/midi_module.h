// The MIDI writer module's table: what midi_file asks of the module that holds libsmf.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/module.h"
#include "platform/record/sound_events.h"

namespace platform::record {

/// The module's file in the modules' folder, and the function that returns its table.
inline constexpr const char* midi_module_file = "midi_writer.so";
inline constexpr const char* midi_module_entry = "music_midi_writer_module";

struct MidiModule {
  std::uint32_t interface;
  /// midi_file itself, inside the module.
  std::string (*file)(std::span<const SoundEvent> events, std::uint64_t end_periods,
                      const std::string& track_name);
};

}  // namespace platform::record
