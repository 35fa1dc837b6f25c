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

/// Its `open` opens the default device; nullptr with `why` set when there is none.
using SoundDeviceModule =
    ModuleTable<std::unique_ptr<AudioOutput>(const AudioOptions& options, std::string& why)>;

}  // namespace platform::audio
