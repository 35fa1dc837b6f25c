#include "platform/audio/sound_file.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/path_name.h"
#include "common/write_all.h"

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

sf_count_t sink_length(void* sink) { return static_cast<SoundSink*>(sink)->length(); }
sf_count_t sink_seek(sf_count_t offset, int whence, void* sink) {
  return static_cast<SoundSink*>(sink)->seek(offset, whence);
}
sf_count_t sink_read(void* data, sf_count_t count, void* sink) {
  return static_cast<SoundSink*>(sink)->read(data, count);
}
sf_count_t sink_write(const void* data, sf_count_t count, void* sink) {
  return static_cast<SoundSink*>(sink)->write(data, count);
}
sf_count_t sink_tell(void* sink) { return static_cast<SoundSink*>(sink)->tell(); }

SF_VIRTUAL_IO sink_io = {sink_length, sink_seek, sink_read, sink_write, sink_tell};

// Samples encoded per write of WAV data.
constexpr std::size_t wav_chunk_samples = 1u << 16;

// WAV data, 24-bit little-endian PCM, encoded as libsndfile encodes floats with clipping
// on (its sf_write_float): the sample scaled to 32 bits and rounded to nearest, ties to
// even, then its top three bytes; full scale and beyond saturate, and so does NaN, low.
// Done here in one pass into a buffer written whole, it takes a good part of a long
// export's time off the encoder's general path; sound_file_test holds the two to the same
// bytes. `out` has room for 3 * count + 1 bytes.
void encode_pcm24(const float* samples, std::size_t count, unsigned char* out) {
  // The largest float below 2^31 has the same top three bytes as the saturated 2^31 - 1.
  constexpr double highest = 2147483520.0;
  constexpr double lowest = -2147483648.0;
  // Adding and taking off 1.5 * 2^52 rounds a double below 2^51 to a whole number, as the
  // rounding mode (never changed from nearest) says, without a call into the maths library.
  constexpr double round_to_whole = 6755399441055744.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double scaled = samples[i] * 2147483648.0f;
    const double bounded = std::min(std::max(lowest, scaled), highest);  // NaN goes low
    const auto value = static_cast<std::int32_t>((bounded + round_to_whole) - round_to_whole);
    const std::uint32_t top = static_cast<std::uint32_t>(value) >> 8;
    if constexpr (std::endian::native == std::endian::little) {
      // One four-byte store; its high byte is overwritten by the next sample's (the buffer
      // has a byte to spare for the last).
      std::memcpy(out + 3 * i, &top, 4);
    } else {
      out[3 * i] = static_cast<unsigned char>(top);
      out[3 * i + 1] = static_cast<unsigned char>(top >> 8);
      out[3 * i + 2] = static_cast<unsigned char>(top >> 16);
    }
  }
}

}  // namespace

std::optional<SoundFormat> sound_format_for(std::string_view name) {
  if (common::ends_with_ignoring_case(name, ".wav")) return SoundFormat::wav;
  if (common::ends_with_ignoring_case(name, ".flac")) return SoundFormat::flac;
  return std::nullopt;
}

std::unique_ptr<SoundSink> file_descriptor_sink(int fd) { return std::make_unique<FdSink>(fd); }

struct SoundFileWriter::Impl {
  SoundSink& sink;
  SNDFILE* file = nullptr;
  // WAV data is encoded here and written raw; FLAC goes through the encoder.
  std::vector<unsigned char> wav_bytes;
  bool written = false;

  ~Impl() {
    if (file != nullptr) sf_close(file);
  }

  // Our own words: the sink's errno where a write or seek failed, else what the
  // encoder said, lower case and without its trailing full stop.
  [[noreturn]] void fail(const char* doing) const {
    if (sink.error != 0) throw SoundFileError(sink.error, doing);
    std::string said = file != nullptr ? sf_strerror(file) : sf_strerror(nullptr);
    while (!said.empty() && (said.back() == '.' || said.back() == ' ')) said.pop_back();
    if (!said.empty() && said[0] >= 'A' && said[0] <= 'Z') said[0] = static_cast<char>(said[0] - 'A' + 'a');
    throw SoundFileError(0, std::string("the encoder failed ") + doing + " (" + said + ")");
  }
};

SoundFileWriter::SoundFileWriter(SoundSink& sink, SoundFormat format, std::uint32_t rate_hz)
    : impl_(std::make_unique<Impl>(Impl{sink, nullptr, {}, false})) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate_hz);
  info.channels = 1;
  // WAV goes out as RF64 and comes back down to plain WAV at the end if its data fits
  // the RIFF sizes (under 4 GiB): how long a run lasts is known only when it has ended.
  info.format = format == SoundFormat::wav ? SF_FORMAT_RF64 | SF_FORMAT_PCM_24
                                           : SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
  if (rate_hz == 0 || !sf_format_check(&info)) {
    throw SoundFileError(0, "sample rate " + std::to_string(rate_hz) + " Hz not possible");
  }
  impl_->file = sf_open_virtual(&sink_io, SFM_WRITE, &info, &sink);
  if (impl_->file == nullptr) impl_->fail("starting the file");
  if (format == SoundFormat::wav) {
    sf_command(impl_->file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    impl_->wav_bytes.resize(3 * wav_chunk_samples + 1);
  }
  // Beyond full scale saturates instead of wrapping round.
  sf_command(impl_->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

SoundFileWriter::~SoundFileWriter() = default;

void SoundFileWriter::write(const float* samples, std::size_t count) {
  Impl& s = *impl_;
  assert(s.file != nullptr && "written after finish()");
  if (count > 0) s.written = true;
  if (!s.wav_bytes.empty()) {
    while (count > 0) {
      const std::size_t chunk = std::min(count, wav_chunk_samples);
      encode_pcm24(samples, chunk, s.wav_bytes.data());
      const auto bytes = static_cast<sf_count_t>(3 * chunk);
      if (sf_write_raw(s.file, s.wav_bytes.data(), bytes) != bytes) s.fail("writing samples");
      samples += chunk;
      count -= chunk;
    }
    return;
  }
  while (count > 0) {
    const sf_count_t chunk = static_cast<sf_count_t>(std::min<std::size_t>(count, 1u << 20));
    if (sf_write_float(s.file, samples, chunk) != chunk) s.fail("writing samples");
    samples += chunk;
    count -= static_cast<std::size_t>(chunk);
  }
}

void SoundFileWriter::finish() {
  Impl& s = *impl_;
  assert(s.file != nullptr && "finished twice");
  if (sf_error(s.file) != 0) s.fail("writing samples");
  // The FLAC encoder starts its stream, and writes its header, at the first samples: a
  // file that never had any would be left with no bytes at all, which no reader opens.
  if (!s.written && sf_command(s.file, SFC_UPDATE_HEADER_NOW, nullptr, 0) != 0) {
    s.fail("writing the header");
  }
  // The header is completed as the file closes.
  const int closed = sf_close(s.file);
  s.file = nullptr;
  if (closed != 0 || s.sink.error != 0) s.fail("completing the header");
}

std::string sound_file_library_version() {
  // libsndfile names itself "libsndfile-1.2.0".
  std::string text = sf_version_string();
  const std::size_t dash = text.rfind('-');
  return dash == std::string::npos ? text : text.substr(dash + 1);
}

}  // namespace platform::audio
