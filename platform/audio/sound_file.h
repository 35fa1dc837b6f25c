// Encoding rendered sound as a WAV or FLAC file, mono, 24-bit PCM: its noise floor lies far
// below the synthesis's own alias floor. The writer only encodes into a byte sink; where
// the bytes go, and how the file comes into place, is the caller's (see output_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::audio {

enum class SoundFormat { wav, flac };

/// The format a file name asks for by its ending (either case), if it has one of ours.
std::optional<SoundFormat> sound_format_for(std::string_view name);

/// Where the encoded bytes go: a seekable store of bytes, as a file is.
class SoundSink {
 public:
  virtual ~SoundSink() = default;
  /// Each returns -1 on failure, with the reason left in `error`.
  virtual std::int64_t length() = 0;
  virtual std::int64_t seek(std::int64_t offset, int whence) = 0;  // the new position
  virtual std::int64_t read(void* data, std::int64_t count) = 0;
  virtual std::int64_t write(const void* data, std::int64_t count) = 0;
  virtual std::int64_t tell() = 0;
  int error = 0;  // errno of the last failure
};

/// A sink over a file descriptor open for reading and writing.
std::unique_ptr<SoundSink> file_descriptor_sink(int fd);

/// A sound file that could not be written: `error` is the errno of the failed write or seek,
/// 0 when the encoder itself failed (then what() says how).
class SoundFileError : public std::runtime_error {
 public:
  SoundFileError(int error, const std::string& what) : std::runtime_error(what), error(error) {}
  int error;
};

class SoundFileWriter {
 public:
  /// Starts the file in `sink`; throws SoundFileError.
  SoundFileWriter(SoundSink& sink, SoundFormat format, std::uint32_t rate_hz);
  ~SoundFileWriter();
  SoundFileWriter(const SoundFileWriter&) = delete;
  SoundFileWriter& operator=(const SoundFileWriter&) = delete;

  /// Throws SoundFileError.
  void write(const float* samples, std::size_t count);
  /// Completes the file's header; a WAV file whose data passes 4 GiB is written as RF64
  /// (the plain RIFF sizes would wrap), a shorter one stays a plain WAV file. Throws
  /// SoundFileError.
  void finish();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

/// The release of libsndfile this binary runs with, e.g. "1.2.0".
std::string sound_file_library_version();

}  // namespace platform::audio
