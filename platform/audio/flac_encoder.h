// The FLAC encoder module's table: libsndfile, and the codec libraries it brings, are
// loaded only by a run that exports FLAC (the sound file writer writes WAV itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/audio/sound_file.h"
#include "platform/module.h"

namespace platform::audio {

/// One file being encoded into a sink; each call throws SoundFileError.
class SoundEncoder {
 public:
  virtual ~SoundEncoder() = default;
  virtual void write(const float* samples, std::size_t count) = 0;
  /// Completes the file (a file of no samples included).
  virtual void finish() = 0;
};

inline constexpr ModuleName flac_module{"flac_encoder.so", "music_flac_encoder_module", "the FLAC encoder module"};

/// Its `open` starts a mono 24-bit FLAC file at `rate_hz` in `sink`; throws SoundFileError.
using FlacModule = ModuleTable<std::unique_ptr<SoundEncoder>(SoundSink& sink, std::uint32_t rate_hz)>;

}  // namespace platform::audio
