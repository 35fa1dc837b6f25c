// FLAC through libsndfile, built as the FLAC encoder module: only a FLAC export loads
// libsndfile and the codec libraries it brings with it.
#include "platform/audio/flac_encoder.h"

#include <sndfile.h>

#include <algorithm>
#include <string>

namespace platform::audio {

namespace {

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

class FlacEncoder final : public SoundEncoder {
 public:
  FlacEncoder(SoundSink& sink, std::uint32_t rate_hz) : sink_(sink) {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate_hz);
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    if (rate_hz == 0 || !sf_format_check(&info)) {
      throw SoundFileError(0, "sample rate " + std::to_string(rate_hz) + " Hz not possible");
    }
    file_ = sf_open_virtual(&sink_io, SFM_WRITE, &info, &sink);
    if (file_ == nullptr) fail("starting the file");
    // Beyond full scale saturates instead of wrapping round.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  }

  ~FlacEncoder() override {
    if (file_ != nullptr) sf_close(file_);
  }

  void write(const float* samples, std::size_t count) override {
    if (count > 0) written_ = true;
    while (count > 0) {
      const sf_count_t chunk = static_cast<sf_count_t>(std::min<std::size_t>(count, 1u << 20));
      if (sf_write_float(file_, samples, chunk) != chunk) fail("writing samples");
      samples += chunk;
      count -= static_cast<std::size_t>(chunk);
    }
  }

  void finish() override {
    if (sf_error(file_) != 0) fail("writing samples");
    // The FLAC encoder starts its stream, and writes its header, at the first samples: a
    // file that never had any would be left with no bytes at all, which no reader opens.
    if (!written_ && sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0) != 0) {
      fail("writing the header");
    }
    // The header is completed as the file closes.
    const int closed = sf_close(file_);
    file_ = nullptr;
    if (closed != 0 || sink_.error != 0) fail("completing the header");
  }

 private:
  // Our own words: the sink's errno where a write or seek failed, else what the
  // encoder said, lower case and without its trailing full stop.
  [[noreturn]] void fail(const char* doing) const {
    if (sink_.error != 0) throw SoundFileError(sink_.error, doing);
    std::string said = file_ != nullptr ? sf_strerror(file_) : sf_strerror(nullptr);
    while (!said.empty() && (said.back() == '.' || said.back() == ' ')) said.pop_back();
    if (!said.empty() && said[0] >= 'A' && said[0] <= 'Z') said[0] = static_cast<char>(said[0] - 'A' + 'a');
    throw SoundFileError(0, std::string("the encoder failed ") + doing + " (" + said + ")");
  }

  SoundSink& sink_;
  SNDFILE* file_ = nullptr;
  bool written_ = false;
};

std::unique_ptr<SoundEncoder> open_flac(SoundSink& sink, std::uint32_t rate_hz) {
  return std::make_unique<FlacEncoder>(sink, rate_hz);
}

constexpr FlacModule table{module_interface, &open_flac};

}  // namespace

}  // namespace platform::audio

extern "C" [[gnu::visibility("default")]] const platform::audio::FlacModule* music_flac_encoder_module() {
  return &platform::audio::table;
}
