// KESTRUNE on the web host, driven as its page drives it (a stand-in for the page and its
// worklet), against the same key script on the headless host: the same entries at the same
// ticks, the same end and last screen, and a clock that never runs past what the worklet
// has granted.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "musicbox/kestrune.h"
#include "platform/display/font.h"
#include "platform/headless/headless_host.h"
#include "platform/web/web_host.h"
#include "services/runtime.h"
#include "tests/support/program_run.h"

namespace {

using platform::playback_tick_periods;
constexpr std::uint32_t rate = 44'100;
// The lead of headless Chromium's output at that rate: 441 samples a buffer.
constexpr std::uint64_t lead = platform::web::lead_samples(platform::web::Transport::messages, 441, 1);

// The page as the host sees it: each block is a report from the worklet that it has
// rendered a little more (the first one also starts the sound).
class StandInPage final : public platform::web::Page {
 public:
  explicit StandInPage(std::uint64_t step) : step_(step) {}

  void block() override {
    ++blocks;
    if (!started) {
      // Before the sound starts the clock stands at 0.
      EXPECT_EQ(host->now(), 0u);
      started = true;
      host->audio_started(rate, lead);
    }
    rendered += step_;
    host->rendered(rendered);
  }

  void send_ticks(std::uint64_t first_tick, const std::uint32_t* s, std::size_t count) override {
    EXPECT_EQ(first_tick, states.size() + 1) << "ticks handed over out of order";
    const std::uint64_t last = first_tick + count - 1;
    EXPECT_LE(last * playback_tick_periods, platform::sample_period(rendered + lead, rate))
        << "tick " << last << " ran ahead of the grant (" << rendered << " samples rendered)";
    states.insert(states.end(), s, s + count);
  }

  platform::web::WebHost* host = nullptr;
  bool started = false;
  int blocks = 0;
  std::uint64_t rendered = 0;
  std::vector<std::uint32_t> states;  // tick n's state at n - 1

 private:
  std::uint64_t step_;
};

struct WebRun {
  int status = -1;
  std::uint64_t end_period = 0;
  std::vector<std::uint32_t> states;
  platform::ScreenImage last_screen;
  int blocks = 0;
};

WebRun run_on_web_host(std::vector<platform::headless::ScriptedKey> keys, std::uint64_t step) {
  const platform::display::PcFont font = platform::display::load_pc_font();
  StandInPage page(step);
  platform::web::WebConfig config;
  config.scripted_keys = std::move(keys);
  platform::web::WebHost host(page, font, std::move(config));
  page.host = &host;
  WebRun run;
  run.status = services::run_program(host, musicbox::kestrune_program());
  run.end_period = host.now();
  run.states = page.states;
  run.last_screen = host.shown();
  run.blocks = page.blocks;
  return run;
}

TEST(KestruneOnTheWebHost, PlaysAKeyScriptAsTheHeadlessHostDoesWhateverTheWorkletsPace) {
  const auto keys = [] {
    return std::vector{program_run::function_key_at(program_run::at_seconds(0.5), 6),
                       program_run::function_key_at(program_run::at_seconds(2.25), 3),
                       program_run::function_key_at(program_run::at_seconds(8), 10)};
  };
  const program_run::Result headless = program_run::run(musicbox::kestrune_program(), keys());
  ASSERT_EQ(headless.status, 0);
  std::vector<std::pair<std::uint64_t, std::uint16_t>> expected;
  for (const auto& line : headless.trace)
    if (line.kind != program_run::TraceLine::Kind::stop) expected.emplace_back(line.tick, line.divisor);
  ASSERT_GT(expected.size(), 20u);

  // A worklet reporting after each quantum, after four, and far apart.
  for (const std::uint64_t step : {128u, 512u, 1024u, 3000u}) {
    SCOPED_TRACE("worklet step " + std::to_string(step));
    const WebRun web = run_on_web_host(keys(), step);
    EXPECT_EQ(web.status, 0);
    EXPECT_EQ(web.end_period, headless.end_period);
    std::vector<std::pair<std::uint64_t, std::uint16_t>> started;
    for (std::size_t i = 0; i < web.states.size(); ++i)
      if ((web.states[i] & (1u << 17)) != 0)
        started.emplace_back(i + 1, static_cast<std::uint16_t>(web.states[i] & 0xFFFF));
    EXPECT_EQ(started, expected);
    EXPECT_EQ(program_run::parse_dump(platform::headless::format_screen_dump(web.last_screen)).attributes,
              headless.final_screen.attributes);
    EXPECT_EQ(program_run::parse_dump(platform::headless::format_screen_dump(web.last_screen)).rows,
              headless.final_screen.rows);
    // Every tick of the run was handed over, each once.
    EXPECT_EQ(web.states.size(), web.end_period / playback_tick_periods);
  }
}

}  // namespace
