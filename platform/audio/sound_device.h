// The sound device module's table: what open_audio asks of the module that holds SDL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/audio_output.h"
#include "platform/module.h"

namespace platform::audio {

/// The module's file in the modules' folder, and the function that returns its table.
inline constexpr const char* sound_device_module_file = "sound_device.so";
inline constexpr const char* sound_device_module_entry = "music_sound_device_module";

struct SoundDeviceModule {
  std::uint32_t interface;
  /// Opens the default device; nullptr with `why` set when there is none.
  std::unique_ptr<AudioOutput> (*open)(const AudioOptions& options, std::string& why);
};

}  // namespace platform::audio
