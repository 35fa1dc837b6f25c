// The core on the line host and a real sound device (SDL's disk driver, which writes what
// the device would play into a file): stopping silences the sound within one device buffer.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio/audio_output.h"
#include "platform/line/line_host.h"
#include "speaker/player.h"
#include "tests/support/test_support.h"

namespace speaker {
namespace {

constexpr std::uint64_t timer_hz = platform::timer_hz;
constexpr std::uint64_t rate = 48'000;  // the disk driver takes the rate asked for
constexpr std::uint64_t buffer_frames = 512;

void wait_until(platform::Host& host, std::uint64_t period) {
  platform::WaitFor until;
  until.deadline = period;
  while (host.now() < period) host.wait(until);
}

TEST(PlayerOnTheDevice, StopSilencesTheSoundWithinOneBuffer) {
  test_support::ScratchDir dir;
  const test_support::EnvironmentSetting driver("SDL_AUDIODRIVER", "disk");
  const test_support::EnvironmentSetting disk_file("SDL_DISKAUDIOFILE", (dir / "sound.raw").c_str());
  std::uint64_t played_from = 0;
  std::uint64_t stopped_by = 0;
  {
    platform::audio::AudioOptions options;
    options.mode = platform::audio::AudioOptions::Mode::device;
    options.buffer_frames = static_cast<int>(buffer_frames);
    std::string notice;
    auto host = platform::line::open_line_host(platform::audio::open_audio(options, notice));
    Player player(*host, {});
    played_from = host->now();
    // A of octave 2 (440 Hz), legato, about 14.5 s.
    player.play("ML T32 O2 A1...", Origin{});
    wait_until(*host, played_from + timer_hz / 4);
    player.stop();
    // Everything up to here was rendered before or during the stop; from the callback
    // after the one now running, the stop is seen at its first playback tick.
    stopped_by = host->now();
    wait_until(*host, stopped_by + 6 * buffer_frames * timer_hz / rate);
  }

  std::ifstream in(dir / "sound.raw", std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> y(bytes.size() / sizeof(float));
  std::memcpy(y.data(), bytes.data(), y.size() * sizeof(float));
  // The square wave's edges: steep changes from one sample to the next. What follows the
  // stop is the output's slow settling to zero, never a step.
  std::size_t first = 0, last = 0;
  bool found = false;
  for (std::size_t n = 1; n < y.size(); ++n) {
    if (std::fabs(y[n] - y[n - 1]) > 0.02f) {
      if (!found) first = n;
      found = true;
      last = n;
    }
  }
  ASSERT_TRUE(found) << "no sound in " << y.size() << " samples";
  const double heard = static_cast<double>(last - first);
  const double until_stop = static_cast<double>(stopped_by - played_from) * rate / timer_hz;
  const double tick = 2048.0 * rate / timer_hz;
  // It sounded up to the stop, less the wait for its first tick (which a callback already
  // under way when it was queued puts off by up to a buffer) ...
  EXPECT_GT(heard, until_stop - buffer_frames - 2 * tick);
  // ... and not longer than one more buffer, the tick that takes the stop and the step's
  // reach (48 taps); without the stop it would have gone on through the six buffers after.
  EXPECT_LT(heard, until_stop + buffer_frames + tick + 48) << "until the stop: " << until_stop;
}

}  // namespace
}  // namespace speaker
