#include "platform/audio/sound_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "platform/test_support.h"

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
  r.samples.resize(static_cast<std::size_t>(r.info.frames));
  sf_read_float(f, r.samples.data(), r.info.frames);
  sf_close(f);
  return r;
}

TEST_F(SoundFileTest, WritesWholeWavAndFlacFiles) {
  struct Case {
    const char* name;
    int container;
    std::uint32_t rate;
  };
  for (const Case& c : {Case{"tune.wav", SF_FORMAT_WAV, 48'000}, Case{"tune.flac", SF_FORMAT_FLAC, 44'100},
                        Case{"LOUD.WAV", SF_FORMAT_WAV, 22'050}, Case{"x.Flac", SF_FORMAT_FLAC, 96'000}}) {
    const auto samples = ramp(30'000);
    {
      SoundFileWriter writer(path(c.name), c.rate);
      writer.write(samples.data(), 12'345);
      writer.write(samples.data() + 12'345, samples.size() - 12'345);
      writer.commit();
    }
    const Read r = read_back(path(c.name));
    EXPECT_EQ(r.info.format & SF_FORMAT_TYPEMASK, c.container) << c.name;
    EXPECT_EQ(r.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24) << c.name;
    EXPECT_EQ(r.info.channels, 1) << c.name;
    EXPECT_EQ(r.info.samplerate, static_cast<int>(c.rate)) << c.name;
    ASSERT_EQ(r.samples.size(), samples.size()) << c.name;
    for (std::size_t i = 0; i < samples.size(); ++i) ASSERT_NEAR(r.samples[i], samples[i], 1.0 / (1 << 23)) << i;
  }
  // Only the finished files: no temporary left beside them.
  EXPECT_EQ(names(), (std::set<std::string>{"tune.wav", "tune.flac", "LOUD.WAV", "x.Flac"}));
}

TEST_F(SoundFileTest, SamplesBeyondFullScaleSaturate) {
  const std::vector<float> samples = {1.5f, -3.0f, 0.5f};
  {
    SoundFileWriter writer(path("clip.wav"), 48'000);
    writer.write(samples.data(), samples.size());
    writer.commit();
  }
  const Read r = read_back(path("clip.wav"));
  ASSERT_EQ(r.samples.size(), 3u);
  EXPECT_GT(r.samples[0], 0.99f);
  EXPECT_LT(r.samples[1], -0.99f);
  EXPECT_NEAR(r.samples[2], 0.5f, 1e-4f);
}

TEST_F(SoundFileTest, NothingAppearsUntilCommitAndNothingIsLeftWithout) {
  const auto samples = ramp(1000);
  {
    SoundFileWriter writer(path("half.wav"), 48'000);
    writer.write(samples.data(), samples.size());
    // While it is written, only a hidden temporary beside the target exists.
    const auto during = names();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during.begin()->rfind(".half.wav.", 0), 0u);
    EXPECT_FALSE(fs::exists(path("half.wav")));
  }
  EXPECT_TRUE(names().empty());
}

TEST_F(SoundFileTest, AnUnfinishedExportLeavesAnOlderFileAsItWas) {
  { std::ofstream(path("old.flac")) << "previous"; }
  {
    const auto samples = ramp(100);
    SoundFileWriter writer(path("old.flac"), 48'000);
    writer.write(samples.data(), samples.size());
  }
  std::ifstream in(path("old.flac"));
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "previous");
  EXPECT_EQ(names(), std::set<std::string>{"old.flac"});
}

TEST_F(SoundFileTest, CommitReplacesAnOlderFileAndKeepsTheUsualPermissions) {
  { std::ofstream(path("new.wav")) << "previous"; }
  const mode_t mask = ::umask(022);
  {
    const auto samples = ramp(100);
    SoundFileWriter writer(path("new.wav"), 48'000);
    writer.write(samples.data(), samples.size());
    writer.commit();
  }
  ::umask(mask);
  EXPECT_EQ(read_back(path("new.wav")).samples.size(), 100u);
  struct stat info {};
  ASSERT_EQ(::stat(path("new.wav").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(SoundFileTest, CheckedPathsGiveOneLineReasons) {
  fs::create_directory(folder_ / "sub");
  fs::create_directory(folder_ / "taken.wav");
  { std::ofstream(path("plain.txt")) << "x"; }
  struct Case {
    std::string path;
    bool fine;
  };
  const Case cases[] = {
      {path("a.wav"), true},
      {path("a.flac"), true},
      {path("A.WAV"), true},
      {path("sub/deeper.flac"), true},
      {path("existing.wav"), true},
      {path("a.mp3"), false},
      {path("a"), false},
      {path("a.wav.txt"), false},
      {path(".wav"), false},
      {path("wav"), false},
      {path("missing/a.wav"), false},
      {path("plain.txt/a.wav"), false},
      {path("taken.wav"), false},
      {"", false},
  };
  { std::ofstream(path("existing.wav")) << "x"; }
  for (const Case& c : cases) {
    const std::string reason = check_sound_file_path(c.path);
    EXPECT_EQ(reason.empty(), c.fine) << c.path << ": " << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos);
  }
  // Checking creates nothing.
  EXPECT_EQ(names(), (std::set<std::string>{"sub", "taken.wav", "plain.txt", "existing.wav"}));
}

TEST_F(SoundFileTest, WriterRefusesWhatTheCheckRefuses) {
  EXPECT_THROW(SoundFileWriter(path("a.ogg"), 48'000), std::runtime_error);
  EXPECT_THROW(SoundFileWriter(path("missing/a.wav"), 48'000), std::runtime_error);
  EXPECT_THROW(SoundFileWriter(path("a.wav"), 0), std::runtime_error);
  EXPECT_TRUE(names().empty());
}

// Lets writes past `bytes` fail (EFBIG) for as long as it lives, as on a full disk.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = nullptr;
};

TEST_F(SoundFileTest, AWriteThatFailsIsReportedAndLeavesNothing) {
  for (const char* name : {"big.wav", "big.flac"}) {
    const auto samples = ramp(200'000);  // 600 kB of 24-bit samples
    bool reported = false;
    {
      FileSizeLimit limit(64 * 1024);
      try {
        SoundFileWriter writer(path(name), 48'000);
        for (int i = 0; i < 5; ++i) writer.write(samples.data(), samples.size());
        writer.commit();
      } catch (const std::runtime_error& error) {
        reported = true;
        const std::string what = error.what();
        EXPECT_NE(what.find(path(name)), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
      }
    }
    EXPECT_TRUE(reported) << name;
    EXPECT_TRUE(names().empty()) << name;
  }
}

}  // namespace
}  // namespace platform::audio
