// The header of the WAV files the sound file writer makes (sound_file.h): a plain RIFF
// file while the whole file stays under 4 GiB, RF64 with true 64-bit sizes beyond, laid out
// as libsndfile lays out its RF64 files that may come back down to WAV, byte for byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform::audio {

/// Bytes before the samples, in either form.
inline constexpr std::size_t wav_header_bytes = 112;

/// The header of a file of `samples` mono 24-bit samples at `rate_hz`: RF64 when the file,
/// with the pad byte that follows odd data, would reach 0xFFFFFFFF bytes.
std::array<unsigned char, wav_header_bytes> wav_header(std::uint64_t samples, std::uint32_t rate_hz);

}  // namespace platform::audio
