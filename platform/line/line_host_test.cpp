#include "platform/line/line_host.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// An output whose every callback runs several ticks, as a sound device's buffer does.
class BufferedOutput final : public platform::audio::AudioOutput {
 public:
  void attach(platform::PlaybackClock*) override {}
  std::uint64_t now() const override { return 0; }
  std::chrono::nanoseconds time_until(std::uint64_t) const override { return {}; }
  bool silent() const override { return true; }
  std::uint32_t lead_ticks() const override { return 6; }
};

TEST(LineHost, ThePlaybackLeadOfItsOutputReachesTheToneQueueThroughAWrapper) {
  // A tone queue that does not know the lead lets the queue run dry inside a buffer; the
  // line-mode command wraps the line host in a status-line host, so both must pass it on.
  const std::unique_ptr<platform::Host> line =
      platform::line::open_line_host(std::make_unique<BufferedOutput>());
  EXPECT_EQ(line->playback_lead_ticks(), 6u);
  platform::ForwardingHost wrapped(*line);
  EXPECT_EQ(wrapped.playback_lead_ticks(), 6u);
}

}  // namespace
