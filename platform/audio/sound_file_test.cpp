#include "platform/audio/sound_file.h"
#include "platform/audio/wav_header.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <vector>

#include "tests/support/test_support.h"

namespace platform::audio {
namespace {

namespace fs = std::filesystem;

class SoundFileTest : public ::testing::Test {
 protected:
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder_)) found.insert(entry.path().filename().string());
    return found;
  }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  // Encodes `samples` into the file `name`, in pieces of `piece` samples.
  void encode(const std::string& name, SoundFormat format, std::uint32_t rate,
              const std::vector<float>& samples, std::size_t piece = 12'345) {
    const int fd = ::open(path(name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    {
      const auto sink = file_descriptor_sink(fd);
      SoundFileWriter writer(*sink, format, rate);
      for (std::size_t at = 0; at < samples.size(); at += piece) {
        writer.write(samples.data() + at, std::min(piece, samples.size() - at));
      }
      writer.finish();
    }
    ::close(fd);
  }

  const test_support::ScratchDir scratch_{"sound_file_test"};
  const fs::path folder_ = scratch_.path();
};

std::vector<float> ramp(std::size_t n) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<float>(std::sin(i * 0.01) * 0.5);
  return samples;
}

struct Read {
  SF_INFO info{};
  std::vector<float> samples;
};

Read read_back(const std::string& file) {
  Read r;
  SNDFILE* f = sf_open(file.c_str(), SFM_READ, &r.info);
  if (f == nullptr) return r;
  // Read to the end rather than for info.frames: a FLAC stream of no samples has the
  // length it gives, 0, which also stands for "not known", and reads as no samples.
  float chunk[4096];
  for (sf_count_t n; (n = sf_read_float(f, chunk, 4096)) > 0;) r.samples.insert(r.samples.end(), chunk, chunk + n);
  sf_close(f);
  return r;
}

TEST(SoundFormatFor, TheEndingInEitherCase) {
  EXPECT_EQ(sound_format_for("tune.wav"), SoundFormat::wav);
  EXPECT_EQ(sound_format_for("LOUD.WAV"), SoundFormat::wav);
  EXPECT_EQ(sound_format_for("a/b.flac"), SoundFormat::flac);
  EXPECT_EQ(sound_format_for("x.Flac"), SoundFormat::flac);
  for (const char* other : {"a.mp3", "a", "a.wav.txt", "wav", "a.fla", ""}) {
    EXPECT_EQ(sound_format_for(other), std::nullopt) << other;
  }
}

TEST_F(SoundFileTest, WritesWholeWavAndFlacFiles) {
  struct Case {
    const char* name;
    SoundFormat format;
    int container;
    std::uint32_t rate;
    std::size_t length = 30'000;
  };
  // A WAV file that fits RIFF's sizes comes back down from RF64 in the extensible form.
  // A file of no samples (a run that sounded nothing) is still one that readers open.
  for (const Case& c : {Case{"tune.wav", SoundFormat::wav, SF_FORMAT_WAVEX, 48'000},
                        Case{"tune.flac", SoundFormat::flac, SF_FORMAT_FLAC, 44'100},
                        Case{"slow.wav", SoundFormat::wav, SF_FORMAT_WAVEX, 8'000},
                        Case{"fast.flac", SoundFormat::flac, SF_FORMAT_FLAC, 192'000},
                        Case{"empty.wav", SoundFormat::wav, SF_FORMAT_WAVEX, 48'000, 0},
                        Case{"empty.flac", SoundFormat::flac, SF_FORMAT_FLAC, 48'000, 0}}) {
    const auto samples = ramp(c.length);
    encode(c.name, c.format, c.rate, samples);
    const Read r = read_back(path(c.name));
    EXPECT_EQ(r.info.format & SF_FORMAT_TYPEMASK, c.container) << c.name;
    EXPECT_EQ(r.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24) << c.name;
    EXPECT_EQ(r.info.channels, 1) << c.name;
    EXPECT_EQ(r.info.samplerate, static_cast<int>(c.rate)) << c.name;
    ASSERT_EQ(r.samples.size(), samples.size()) << c.name;
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(r.samples[i], samples[i], 1.0 / (1 << 23)) << i;
  }
}

// A short WAV export is a plain RIFF file whose sizes add up: what every player reads.
TEST_F(SoundFileTest, AShortWavIsPlainRiffWithTrueSizes) {
  encode("short.wav", SoundFormat::wav, 48'000, ramp(1000));
  std::ifstream in(path("short.wav"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 4), "WAVE");
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]);
    return v;
  };
  EXPECT_EQ(u32(4), bytes.size() - 8);
  const std::size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(u32(data + 4), 3000u);  // 1,000 samples of 3 bytes
  EXPECT_EQ(bytes.size(), data + 8 + 3000);
}

// Keeps the first bytes of what is written and only counts the rest, so a file of more
// than 4 GiB can be encoded without storing it.
class CountingSink final : public SoundSink {
 public:
  static constexpr std::size_t kept = 4096;
  std::int64_t length() override { return length_; }
  std::int64_t seek(std::int64_t offset, int whence) override {
    const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? at_ : length_;
    at_ = base + offset;
    return at_;
  }
  std::int64_t read(void* data, std::int64_t count) override {
    const std::int64_t n = std::max<std::int64_t>(0, std::min(count, length_ - at_));
    for (std::int64_t i = 0; i < n; ++i) static_cast<char*>(data)[i] = at_ + i < static_cast<std::int64_t>(kept) ? head[static_cast<std::size_t>(at_ + i)] : 0;
    at_ += n;
    return n;
  }
  std::int64_t write(const void* data, std::int64_t count) override {
    for (std::int64_t i = 0; i < count && at_ + i < static_cast<std::int64_t>(kept); ++i) {
      head[static_cast<std::size_t>(at_ + i)] = static_cast<const char*>(data)[i];
    }
    at_ += count;
    length_ = std::max(length_, at_);
    return count;
  }
  std::int64_t tell() override { return at_; }

  std::uint64_t u32(std::size_t at) const { return number(at, 4); }
  std::uint64_t u64(std::size_t at) const { return number(at, 8); }
  std::string text(std::size_t at, std::size_t n) const { return std::string(head + at, n); }
  char head[kept] = {};

 private:
  std::uint64_t number(std::size_t at, int bytes) const {
    std::uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(head[at + static_cast<std::size_t>(k)]);
    return v;
  }
  std::int64_t at_ = 0;
  std::int64_t length_ = 0;
};

// More than 4 GiB of samples (7,500 s at 192 kHz is 4.32 GB) cannot be told in RIFF's
// 32-bit sizes: the file becomes RF64, whose ds64 chunk holds the true 64-bit sizes.
TEST(SoundFileSize, WavBeyondFourGibibytesIsRf64WithTrueSizes) {
  constexpr std::uint64_t rate = 192'000;
  constexpr std::uint64_t frames = 7'500 * rate;
  CountingSink sink;
  {
    SoundFileWriter writer(sink, SoundFormat::wav, rate);
    const std::vector<float> silence(1 << 20, 0.0f);
    for (std::uint64_t done = 0; done < frames;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(silence.size(), frames - done));
      writer.write(silence.data(), n);
      done += n;
    }
    writer.finish();
  }
  EXPECT_EQ(sink.text(0, 4), "RF64");
  EXPECT_EQ(sink.u32(4), 0xFFFFFFFFu);  // the RIFF size says: look in ds64
  EXPECT_EQ(sink.text(8, 4), "WAVE");
  ASSERT_EQ(sink.text(12, 4), "ds64");
  EXPECT_EQ(sink.u64(20), static_cast<std::uint64_t>(sink.length()) - 8);  // the whole file
  EXPECT_EQ(sink.u64(28), frames * 3);                                      // the data
  EXPECT_EQ(sink.u64(36), frames);                                          // samples per channel
  EXPECT_GT(frames * 3, std::uint64_t{1} << 32);
}

TEST_F(SoundFileTest, SamplesBeyondFullScaleSaturate) {
  encode("clip.wav", SoundFormat::wav, 48'000, {1.5f, -3.0f, 0.5f});
  const Read r = read_back(path("clip.wav"));
  ASSERT_EQ(r.samples.size(), 3u);
  EXPECT_GT(r.samples[0], 0.99f);
  EXPECT_LT(r.samples[1], -0.99f);
  EXPECT_NEAR(r.samples[2], 0.5f, 1e-4f);
}

// WAV data is encoded by our own loop, not by the library's: the file must still be the
// library's own, byte for byte, for every kind of sample: both sides of every rounding tie
// of the 24-bit grid, the values next to full scale, beyond it, tiny ones, infinities and
// NaN, and a dense sweep of ordinary levels.
TEST_F(SoundFileTest, WavBytesAreTheLibrarysOwnEncoding) {
  std::vector<float> samples = {0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -3.0f, 1e30f, -1e30f,
                                std::nextafter(1.0f, 0.0f), std::nextafter(-1.0f, 0.0f),
                                std::nextafter(1.0f, 2.0f), std::nextafter(-1.0f, -2.0f),
                                std::numeric_limits<float>::denorm_min(), -1e-20f,
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN()};
  constexpr float grid = 1.0f / 8'388'608.0f;  // one step of 24 bits
  for (int k = -70'000; k <= 70'000; ++k) {
    const float at = static_cast<float>(k) * grid;
    for (float frac : {0.0f, 0.25f, 0.5f, 0.75f}) {
      samples.push_back(at + frac * grid);
      samples.push_back(std::nextafter(at + frac * grid, -1.0f));
      samples.push_back(std::nextafter(at + frac * grid, 1.0f));
    }
  }
  for (int k = 1; k <= 200'000; ++k) samples.push_back(static_cast<float>(std::sin(k * 0.618) * 0.999));
  encode("ours.wav", SoundFormat::wav, 48'000, samples, 99'999);

  SF_INFO info{};
  info.samplerate = 48'000;
  info.channels = 1;
  info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_24;
  SNDFILE* f = sf_open(path("library.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_command(f, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  ASSERT_EQ(sf_write_float(f, samples.data(), static_cast<sf_count_t>(samples.size())),
            static_cast<sf_count_t>(samples.size()));
  ASSERT_EQ(sf_close(f), 0);

  const auto bytes = [](const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  };
  const std::vector<char> ours = bytes(path("ours.wav"));
  const std::vector<char> library = bytes(path("library.wav"));
  ASSERT_EQ(ours.size(), library.size());
  const auto differ = std::mismatch(ours.begin(), ours.end(), library.begin());
  EXPECT_TRUE(differ.first == ours.end()) << "first difference at byte " << (differ.first - ours.begin());
}

// Short files of every kind of end (no samples, one, odd and even byte counts of data, so
// with and without the pad byte) at the lowest and highest rates are the library's own
// files, byte for byte: WAV is written without it, as it would write it.
TEST_F(SoundFileTest, ShortWavFilesAreTheLibrarysOwn) {
  for (const std::uint32_t rate : {8'000u, 48'000u, 192'000u}) {
    for (const std::size_t n : {0u, 1u, 2u, 5u, 65'537u}) {
      const std::vector<float> samples = ramp(n);
      encode("ours.wav", SoundFormat::wav, rate, samples);
      SF_INFO info{};
      info.samplerate = static_cast<int>(rate);
      info.channels = 1;
      info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_24;
      SNDFILE* f = sf_open(path("library.wav").c_str(), SFM_WRITE, &info);
      ASSERT_NE(f, nullptr);
      sf_command(f, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
      sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
      ASSERT_EQ(sf_write_float(f, samples.data(), static_cast<sf_count_t>(n)), static_cast<sf_count_t>(n));
      ASSERT_EQ(sf_close(f), 0);
      const auto bytes = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
      };
      EXPECT_EQ(bytes(path("ours.wav")), bytes(path("library.wav"))) << n << " samples at " << rate << " Hz";
    }
  }
}

// Where a file of 24-bit samples stops fitting RIFF's sizes: the headers libsndfile wrote
// for 1,431,655,727 samples (the file, pad byte included, 4,294,967,294 bytes: plain RIFF)
// and one sample more (4,294,967,296 bytes: RF64), as it wrote them, at 48 kHz.
TEST(WavHeader, TheLastPlainFileAndTheFirstRf64AreTheLibrarysOwn) {
  constexpr unsigned char plain[] = {
      0x52, 0x49, 0x46, 0x46, 0xf6, 0xff, 0xff, 0xff, 0x57, 0x41, 0x56, 0x45, 0x4a, 0x55, 0x4e, 0x4b,
      0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x66, 0x6d, 0x74, 0x20,
      0x28, 0x00, 0x00, 0x00, 0xfe, 0xff, 0x01, 0x00, 0x80, 0xbb, 0x00, 0x00, 0x80, 0x32, 0x02, 0x00,
      0x03, 0x00, 0x18, 0x00, 0x16, 0x00, 0x18, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71, 0x66, 0x61, 0x63, 0x74,
      0x04, 0x00, 0x00, 0x00, 0x2f, 0x55, 0x55, 0x55, 0x64, 0x61, 0x74, 0x61, 0x8d, 0xff, 0xff, 0xff};
  constexpr unsigned char rf64[] = {
      0x52, 0x46, 0x36, 0x34, 0xff, 0xff, 0xff, 0xff, 0x57, 0x41, 0x56, 0x45, 0x64, 0x73, 0x36, 0x34,
      0x1c, 0x00, 0x00, 0x00, 0xf8, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0x90, 0xff, 0xff, 0xff,
      0x00, 0x00, 0x00, 0x00, 0x30, 0x55, 0x55, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x66, 0x6d, 0x74, 0x20, 0x28, 0x00, 0x00, 0x00, 0xfe, 0xff, 0x01, 0x00, 0x80, 0xbb, 0x00, 0x00,
      0x80, 0x32, 0x02, 0x00, 0x03, 0x00, 0x18, 0x00, 0x16, 0x00, 0x18, 0x00, 0x04, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71,
      0x50, 0x41, 0x44, 0x20, 0x00, 0x00, 0x00, 0x00, 0x64, 0x61, 0x74, 0x61, 0xff, 0xff, 0xff, 0xff};
  static_assert(sizeof plain == wav_header_bytes && sizeof rf64 == wav_header_bytes);
  const auto last_plain = wav_header(1'431'655'727, 48'000);
  const auto first_rf64 = wav_header(1'431'655'728, 48'000);
  EXPECT_TRUE(std::equal(last_plain.begin(), last_plain.end(), plain));
  EXPECT_TRUE(std::equal(first_rf64.begin(), first_rf64.end(), rf64));
}

TEST(SoundFileRate, AnImpossibleRateIsRefusedAtTheStart) {
  CountingSink sink;
  EXPECT_THROW(SoundFileWriter(sink, SoundFormat::wav, 0), SoundFileError);
  EXPECT_EQ(sink.length(), 0);
}

using test_support::FileSizeLimit;

// A failed write is told by its errno (for our own wording), not in the library's words.
TEST_F(SoundFileTest, AWriteThatFailsReportsItsErrno) {
  for (const SoundFormat format : {SoundFormat::wav, SoundFormat::flac}) {
    const auto samples = ramp(200'000);  // 600 kB of 24-bit samples
    const int fd = ::open(path("big").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    int reported = 0;
    {
      FileSizeLimit limit(64 * 1024);
      const auto sink = file_descriptor_sink(fd);
      try {
        SoundFileWriter writer(*sink, format, 48'000);
        for (int i = 0; i < 5; ++i) writer.write(samples.data(), samples.size());
        writer.finish();
      } catch (const SoundFileError& error) {
        reported = error.error;
      }
    }
    ::close(fd);
    EXPECT_EQ(reported, EFBIG);
  }
}

}  // namespace
}  // namespace platform::audio
