// The sound device module's table: what open_audio asks of the module that holds SDL.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/audio_output.h"
#include "platform/module.h"

namespace platform::audio {

inline constexpr ModuleName sound_device_module{"sound_device.so", "music_sound_device_module",
                                                "the sound device module"};

struct SoundDeviceModule {
  std::uint32_t interface;
  /// Opens the default device; nullptr with `why` set when there is none.
  std::unique_ptr<AudioOutput> (*open)(const AudioOptions& options, std::string& why);
};

}  // namespace platform::audio
