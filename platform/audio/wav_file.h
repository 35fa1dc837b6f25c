// The WAV files the sound file writer makes (sound_file.h), written by our own code: 24-bit
// mono PCM under the header of wav_header.h. Apart from the sound file writer so that the
// web pages, which load no modules and have no files, write the same bytes into memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/audio/sound_file.h"
#include "platform/audio/wav_header.h"

namespace platform::audio {

class WavWriter {
 public:
  /// Starts the file in `sink` (its header, sizes to come); throws SoundFileError.
  WavWriter(SoundSink& sink, std::uint32_t rate_hz);
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  /// Throws SoundFileError.
  void write(const float* samples, std::size_t count);
  /// Writes the pad byte odd data needs and the header again with the true sizes (RF64
  /// once the file passes 4 GiB). Throws SoundFileError.
  void finish();

 private:
  void put(const void* bytes, std::size_t count, const char* doing);
  [[noreturn]] void fail(const char* doing) const;

  SoundSink& sink_;
  std::uint32_t rate_hz_;
  std::uint64_t samples_ = 0;
  // The samples are encoded into this buffer and written whole.
  std::vector<unsigned char> bytes_;
};

}  // namespace platform::audio
