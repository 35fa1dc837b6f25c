#include "platform/audio/audio_output.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/audio/sound_renderer.h"
#include "tests/support/scripted_clock.h"
#include "tests/support/test_support.h"

namespace platform::audio {
namespace {

namespace fs = std::filesystem;

void wait_until(const AudioOutput& output, std::uint64_t period) {
  while (output.now() < period) std::this_thread::sleep_for(output.time_until(period));
}

// A stretch of sound: its first and last sample louder than a quarter of the level.
struct Stretch {
  std::size_t first;
  std::size_t last;
};

std::vector<Stretch> sounding_stretches(const std::vector<float>& y, float threshold) {
  std::vector<Stretch> found;
  std::size_t n = 0;
  while (n < y.size()) {
    while (n < y.size() && std::fabs(y[n]) < threshold) ++n;
    if (n == y.size()) break;
    Stretch s{n, n};
    // A stretch ends where the wave stays quiet for longer than any half period here.
    std::size_t quiet = 0;
    while (n < y.size() && quiet < 400) {
      if (std::fabs(y[n]) >= threshold) {
        s.last = n;
        quiet = 0;
      } else {
        ++quiet;
      }
      ++n;
    }
    found.push_back(s);
  }
  return found;
}

// What SDL's disk driver wrote while the device played `entries` with `model`.
struct DiskRun {
  std::vector<float> played;  // the disk driver takes the format asked for: 48 kHz mono float
  std::uint64_t first_tick = 0;
  std::string notice;
};

DiskRun play_on_disk_driver(const std::vector<ScriptedEntry>& entries, Transducer model) {
  const test_support::ScratchDir scratch("audio_output_test");
  const std::string file = (scratch.path() / "device.raw").string();
  const test_support::EnvironmentSetting driver("SDL_AUDIODRIVER", "disk");
  const test_support::EnvironmentSetting disk_file("SDL_DISKAUDIOFILE", file.c_str());
  DiskRun run;
  {
    AudioOptions options;
    options.mode = AudioOptions::Mode::device;
    options.model = model;
    auto output = open_audio(options, run.notice);
    if (output->silent()) {
      ADD_FAILURE() << "the disk driver did not open: " << run.notice;
      return run;
    }
    // Far enough ahead that the device cannot pass it before attach() returns, even on a
    // loaded machine whose callbacks come late and in bursts.
    run.first_tick = output->now() / playback_tick_periods + 300;
    ScriptedClock clock(entries, run.first_tick);
    output->attach(&clock);
    wait_until(*output, (run.first_tick + clock.total_ticks() + 60) * playback_tick_periods);
    output->attach(nullptr);
  }
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  run.played.resize(bytes.size() / sizeof(float));
  std::memcpy(run.played.data(), bytes.data(), run.played.size() * sizeof(float));
  return run;
}

// SDL may write whole buffers of silence before its first callback.
std::size_t first_sound(const std::vector<float>& y) {
  return static_cast<std::size_t>(std::find_if(y.begin(), y.end(), [](float v) { return v != 0.0f; }) - y.begin());
}

TEST(AudioOutput, DiskDriverPlaysTheEntriesAsTheRendererDoes) {
  // 440 Hz for one clock tick (33 playback ticks), a rest, 1193 Hz, an inaudible 33 kHz, C.
  const std::vector<ScriptedEntry> entries = {{2711, 33}, {18, 10}, {1000, 20}, {36, 15}, {4561, 25}};
  const DiskRun run = play_on_disk_driver(entries, Transducer::ideal);
  EXPECT_TRUE(run.notice.empty());
  const std::vector<float>& played = run.played;
  const std::uint64_t first_tick = run.first_tick;
  const std::uint32_t rate = 48'000;
  ASSERT_GT(played.size(), (first_tick + 103 + 20) * 2048ull * rate / timer_hz);

  // The same entries rendered straight into memory.
  ScriptedClock clock(entries, first_tick);
  SoundRenderer renderer(rate, default_volume);
  std::vector<float> rendered(played.size());
  renderer.render(rendered.data(), rendered.size(), &clock, nullptr);

  // SDL may write whole buffers of silence before its first callback: find how many.
  ASSERT_LT(first_sound(played), played.size());
  ASSERT_GE(first_sound(played), first_sound(rendered));
  const std::size_t lead = first_sound(played) - first_sound(rendered);
  EXPECT_EQ(lead % 512, 0u) << lead;

  // Played is rendered, bit for bit, from the first callback on.
  std::size_t differing = 0;
  for (std::size_t n = lead; n < played.size(); ++n) differing += played[n] != rendered[n - lead];
  EXPECT_EQ(differing, 0u);

  // Three tones, each as long as its entry (ticks * 2048 * 48000 / 1193180 samples) and
  // starting at its tick: the first at first_tick, the second 43 ticks later, the third 78.
  const auto stretches = sounding_stretches(played, default_volume / 2);
  ASSERT_EQ(stretches.size(), 3u);
  const double lengths[] = {33 * 2048.0 * rate / timer_hz, 20 * 2048.0 * rate / timer_hz,
                            25 * 2048.0 * rate / timer_hz};
  const double starts[] = {0, 43, 78};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(static_cast<double>(stretches[i].last + 1 - stretches[i].first), lengths[i], 2.0) << i;
    const double expected = (first_tick + starts[i]) * 2048.0 * rate / timer_hz + 24 + lead;
    EXPECT_NEAR(static_cast<double>(stretches[i].first), expected, 2.0) << i;
  }
}

// The device renders with the speaker model asked for: the disk driver's samples are the
// cone's, bit for bit, not the ideal square's.
TEST(AudioOutput, DiskDriverPlaysTheTransducerAskedFor) {
  const std::vector<ScriptedEntry> entries = {{2711, 33}, {1000, 20}};
  const DiskRun run = play_on_disk_driver(entries, Transducer::cone);
  const std::vector<float>& played = run.played;
  const std::uint64_t first_tick = run.first_tick;
  const std::uint32_t rate = 48'000;
  ASSERT_GT(played.size(), (first_tick + 53 + 20) * 2048ull * rate / timer_hz);

  const auto rendered_with = [&](Transducer model) {
    ScriptedClock clock(entries, first_tick);
    SoundRenderer renderer(rate, default_volume, model);
    std::vector<float> y(played.size());
    renderer.render(y.data(), y.size(), &clock, nullptr);
    return y;
  };
  const std::vector<float> cone = rendered_with(Transducer::cone);
  const std::vector<float> ideal = rendered_with(Transducer::ideal);
  ASSERT_LT(first_sound(played), played.size());
  ASSERT_GE(first_sound(played), first_sound(cone));
  const std::size_t lead = first_sound(played) - first_sound(cone);
  std::size_t differing_from_cone = 0;
  std::size_t differing_from_ideal = 0;
  for (std::size_t n = lead; n < played.size(); ++n) {
    differing_from_cone += played[n] != cone[n - lead];
    differing_from_ideal += played[n] != ideal[n - lead];
  }
  EXPECT_EQ(differing_from_cone, 0u);
  EXPECT_GT(differing_from_ideal, played.size() / 4);
}

TEST(AudioOutput, DetachingTheClockStopsItsCallsAtOnce) {
  const test_support::ScratchDir scratch("audio_output_test");
  const fs::path& folder = scratch.path();
  const test_support::EnvironmentSetting driver("SDL_AUDIODRIVER", "disk");
  const test_support::EnvironmentSetting disk_file("SDL_DISKAUDIOFILE", (folder / "device.raw").c_str());
  const test_support::EnvironmentSetting disk_delay("SDL_DISKAUDIODELAY", "0");  // callbacks back to back, as fast as they go
  for (const auto mode : {AudioOptions::Mode::device, AudioOptions::Mode::none}) {
    AudioOptions options;
    options.mode = mode;
    std::string notice;
    auto output = open_audio(options, notice);
    CountingClock clock;
    output->attach(&clock);
    wait_until(*output, output->now() + 40 * playback_tick_periods);
    output->attach(nullptr);
    const std::uint64_t calls = clock.calls();
    EXPECT_GE(calls, 30u);
    EXPECT_FALSE(clock.out_of_order());
    // Time goes on without the clock, and the clock is never called again.
    wait_until(*output, output->now() + 40 * playback_tick_periods);
    EXPECT_EQ(clock.calls(), calls);
  }
}

TEST(AudioOutput, TheDeviceRunsARemovedClockThroughItsNextTickFirst) {
  const test_support::ScratchDir scratch("audio_output_test");
  const fs::path& folder = scratch.path();
  const test_support::EnvironmentSetting driver("SDL_AUDIODRIVER", "disk");
  const test_support::EnvironmentSetting disk_file("SDL_DISKAUDIOFILE", (folder / "device.raw").c_str());
  {
    AudioOptions options;
    options.mode = AudioOptions::Mode::device;
    std::string notice;
    auto output = open_audio(options, notice);
    StoppingClock clock;
    output->attach(&clock);
    while (!clock.sounding()) wait_until(*output, output->now() + playback_tick_periods);
    clock.stop();
    output->attach(nullptr);
    EXPECT_TRUE(clock.taken()) << "the last note would sound on until the device closes";
  }
}

TEST(AudioOutput, SilentSinkRunsEveryTickInOrderAndKeepsTime) {
  AudioOptions options;
  options.mode = AudioOptions::Mode::none;
  std::string notice = "stale";
  auto output = open_audio(options, notice);
  EXPECT_TRUE(output->silent());
  EXPECT_TRUE(notice.empty());
  CountingClock clock;
  output->attach(&clock);
  const std::uint64_t target = output->now() + 50 * playback_tick_periods;
  EXPECT_GT(output->time_until(target).count(), 0);
  wait_until(*output, target);
  EXPECT_EQ(output->time_until(target).count(), 0);
  output->attach(nullptr);
  EXPECT_FALSE(clock.out_of_order());
  EXPECT_GE(clock.calls(), 45u);
  // now() is the boundary of the last tick run.
  EXPECT_EQ(output->now() % playback_tick_periods, 0u);
  EXPECT_GE(output->now() / playback_tick_periods, clock.last());
}

TEST(AudioOutput, NoDeviceFallsBackToSilenceOrRefuses) {
  const test_support::EnvironmentSetting driver("SDL_AUDIODRIVER", "no-such-driver");
  AudioOptions options;
  std::string notice;
  auto output = open_audio(options, notice);
  EXPECT_TRUE(output->silent());
  EXPECT_FALSE(notice.empty());
  EXPECT_EQ(notice.find('\n'), std::string::npos);
  output.reset();

  options.mode = AudioOptions::Mode::device;
  try {
    open_audio(options, notice);
    ADD_FAILURE() << "opened a device that does not exist";
  } catch (const AudioUnavailable& error) {
    EXPECT_NE(std::string(error.what()).find("no sound device"), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos);
  }
}

TEST(AudioOutput, OpeningPrintsNothingOnStderr) {
  // ALSA writes "cannot find card" and the like to stderr when there is no card.
  const test_support::ScratchDir scratch("audio_output_test");
  const fs::path& folder = scratch.path();
  const std::string captured = (folder / "stderr.txt").string();
  std::fflush(stderr);
  const int saved = ::dup(STDERR_FILENO);
  const int capture = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(capture, 0);
  ::dup2(capture, STDERR_FILENO);
  ::close(capture);
  for (const char* driver : {"alsa", "pulseaudio", "pipewire", ""}) {
    // "" leaves the choice to SDL, as a user's run does.
    const test_support::EnvironmentSetting setting("SDL_AUDIODRIVER", *driver != '\0' ? driver : nullptr);
    AudioOptions options;
    std::string notice;
    auto output = open_audio(options, notice);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::ifstream in(captured);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace platform::audio
