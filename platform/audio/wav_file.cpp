#include "platform/audio/wav_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform::audio {

namespace {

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

std::array<unsigned char, wav_header_bytes> wav_header(std::uint64_t samples, std::uint32_t rate_hz) {
  std::array<unsigned char, wav_header_bytes> h{};
  std::size_t at = 0;
  const auto text = [&](const char* four) {
    std::memcpy(&h[at], four, 4);
    at += 4;
  };
  const auto number = [&](std::uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) h[at++] = static_cast<unsigned char>(value >> (8 * k));
  };
  const std::uint64_t data = 3 * samples;
  const std::uint64_t file = wav_header_bytes + data + (data & 1);  // a pad byte after odd data
  const bool rf64 = file >= 0xFFFF'FFFFu;
  text(rf64 ? "RF64" : "RIFF");
  // A file of no samples says 8 bytes fewer, as libsndfile's does: exports stay as they were.
  number(rf64 ? 0xFFFF'FFFFu : samples == 0 ? file - 16 : file - 8, 4);
  text("WAVE");
  // The 64-bit sizes, or a chunk of the same room that readers skip; either way the samples
  // start at the same place, so a file can become either once its length is known.
  if (rf64) {
    text("ds64");
    number(28, 4);
    number(file - 8, 8);
    number(data, 8);
    number(samples, 8);
    number(0, 4);  // no table of other chunks' sizes
  } else {
    text("JUNK");
    number(24, 4);
    at += 24;
  }
  // WAVE_FORMAT_EXTENSIBLE: mono, 24 bits in 3 bytes, the front centre speaker, PCM.
  text("fmt ");
  number(40, 4);
  number(0xFFFE, 2);
  number(1, 2);
  number(rate_hz, 4);
  number(3 * static_cast<std::uint64_t>(rate_hz), 4);
  number(3, 2);
  number(24, 2);
  number(22, 2);
  number(24, 2);
  number(4, 4);
  constexpr unsigned char pcm_guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                          0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::memcpy(&h[at], pcm_guid, sizeof pcm_guid);
  at += sizeof pcm_guid;
  // An empty chunk in RF64 where a plain file tells its sample count (ds64 has it).
  if (rf64) {
    text("PAD ");
    number(0, 4);
  } else {
    text("fact");
    number(4, 4);
    number(samples, 4);
  }
  text("data");
  number(rf64 ? 0xFFFF'FFFFu : data, 4);
  assert(at == wav_header_bytes);
  return h;
}

WavWriter::WavWriter(SoundSink& sink, std::uint32_t rate_hz) : sink_(sink), rate_hz_(rate_hz) {
  if (rate_hz == 0) throw SoundFileError(0, "sample rate 0 Hz not possible");
  // How long a run lasts is known only at its end: the header is written again then.
  const auto header = wav_header(0, rate_hz);
  put(header.data(), header.size(), "starting the file");
  bytes_.resize(3 * wav_chunk_samples + 1);
}

void WavWriter::write(const float* samples, std::size_t count) {
  while (count > 0) {
    const std::size_t chunk = std::min(count, wav_chunk_samples);
    encode_pcm24(samples, chunk, bytes_.data());
    put(bytes_.data(), 3 * chunk, "writing samples");
    samples_ += chunk;
    samples += chunk;
    count -= chunk;
  }
}

void WavWriter::finish() {
  // RIFF chunks are of even length: odd data is followed by a pad byte.
  if ((3 * samples_) % 2 == 1) {
    const unsigned char pad = 0;
    put(&pad, 1, "writing samples");
  }
  const auto header = wav_header(samples_, rate_hz_);
  if (sink_.seek(0, SEEK_SET) != 0) fail("completing the header");
  put(header.data(), header.size(), "completing the header");
}

void WavWriter::put(const void* bytes, std::size_t count, const char* doing) {
  if (sink_.write(bytes, static_cast<std::int64_t>(count)) != static_cast<std::int64_t>(count) ||
      sink_.error != 0) {
    fail(doing);
  }
}

void WavWriter::fail(const char* doing) const {
  if (sink_.error != 0) throw SoundFileError(sink_.error, doing);
  throw SoundFileError(0, std::string("the file took a short write ") + doing);
}

}  // namespace platform::audio
