#include "platform/audio/sound_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

#include "common/path_name.h"
#include "common/write_all.h"
#include "platform/audio/flac_encoder.h"
#include "platform/audio/wav_file.h"
#include "platform/module.h"

namespace platform::audio {

namespace {

class FdSink final : public SoundSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  std::int64_t length() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return failed();
    return info.st_size;
  }
  std::int64_t seek(std::int64_t offset, int whence) override {
    const off_t at = ::lseek(fd_, offset, whence);
    return at < 0 ? failed() : at;
  }
  std::int64_t read(void* data, std::int64_t count) override {
    for (;;) {
      const ssize_t n = ::read(fd_, data, static_cast<std::size_t>(count));
      if (n < 0 && errno == EINTR) continue;
      return n < 0 ? failed() : n;
    }
  }
  std::int64_t write(const void* data, std::int64_t count) override {
    const common::Written written = common::write_all(
        fd_, std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(count)));
    // What did get written counts; the shortfall tells the encoder it failed.
    if (!written.ok()) error = written.error;
    return static_cast<std::int64_t>(written.count);
  }
  std::int64_t tell() override { return seek(0, SEEK_CUR); }

 private:
  std::int64_t failed() {
    error = errno;
    return -1;
  }
  int fd_;
};

}  // namespace

std::optional<SoundFormat> sound_format_for(std::string_view name) {
  if (common::ends_with_ignoring_case(name, ".wav")) return SoundFormat::wav;
  if (common::ends_with_ignoring_case(name, ".flac")) return SoundFormat::flac;
  return std::nullopt;
}

std::unique_ptr<SoundSink> file_descriptor_sink(int fd) { return std::make_unique<FdSink>(fd); }

struct SoundFileWriter::Impl {
  // One of the two: WAV is written by our own writer, FLAC goes through the encoder.
  std::unique_ptr<WavWriter> wav;
  std::unique_ptr<SoundEncoder> flac;
  bool finished = false;
};

SoundFileWriter::SoundFileWriter(SoundSink& sink, SoundFormat format, std::uint32_t rate_hz)
    : impl_(std::make_unique<Impl>()) {
  if (rate_hz == 0) throw SoundFileError(0, "sample rate 0 Hz not possible");
  if (format == SoundFormat::flac) {
    // The FLAC encoder and the codec libraries behind it are loaded by the first FLAC export.
    try {
      const FlacModule& module =
          load_module<FlacModule>(flac_module);
      impl_->flac = module.open(sink, rate_hz);
    } catch (const SetupFailed& failed) {
      throw SoundFileError(0, failed.what());
    }
    return;
  }
  impl_->wav = std::make_unique<WavWriter>(sink, rate_hz);
}

SoundFileWriter::~SoundFileWriter() = default;

void SoundFileWriter::write(const float* samples, std::size_t count) {
  Impl& s = *impl_;
  assert(!s.finished && "written after finish()");
  if (s.flac) {
    s.flac->write(samples, count);
  } else {
    s.wav->write(samples, count);
  }
}

void SoundFileWriter::finish() {
  Impl& s = *impl_;
  assert(!s.finished && "finished twice");
  s.finished = true;
  if (s.flac) {
    s.flac->finish();
  } else {
    s.wav->finish();
  }
}

// Not asked of libsndfile itself: that would load it and the codec libraries behind it
// into a run that only prints its version. The release the FLAC encoder module was built
// with is the one the package depends on.
std::string sound_file_library_version() { return MUSIC_SNDFILE_VERSION; }

}  // namespace platform::audio
