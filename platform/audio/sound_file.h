// Writing rendered sound to a WAV or FLAC file (chosen by the name), whole or not at all:
// samples go to a temporary file beside the target, renamed into place by commit().
// Mono, 24-bit PCM: its noise floor lies far below the synthesis's own alias floor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::audio {

class SoundFileWriter {
 public:
  /// Opens the temporary file; throws std::runtime_error with a one-line reason when the
  /// name has no .wav or .flac ending or the file cannot be written.
  SoundFileWriter(const std::string& path, std::uint32_t rate_hz);
  /// Without commit(), removes the temporary file: nothing half-written is left.
  ~SoundFileWriter();
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  void write(const float* samples, std::size_t count);
  /// Finishes the file and renames it into place; throws std::runtime_error on failure.
  void commit();

  struct Impl;

 private:
  Impl* impl_;
};

/// Checks that `path` ends in .wav or .flac and that its folder is writable, without
/// creating anything; returns an empty string or a one-line reason.
std::string check_sound_file_path(const std::string& path);

}  // namespace platform::audio
