#include "platform/audio/sound_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "tests/support/scripted_clock.h"

namespace platform::audio {
namespace {

constexpr double pi = 3.14159265358979323846;
constexpr std::uint32_t rate = 48'000;
// Samples the sound trails the clock: a band-limited step reaches this far before its edge.
constexpr int delay = 24;

std::vector<float> render(SoundRenderer& renderer, PlaybackClock* clock, std::size_t frames,
                          TickObserver* observer = nullptr) {
  std::vector<float> out(frames);
  renderer.render(out.data(), frames, clock, observer);
  return out;
}

// Undoes the DC blocker: the band-limited square itself, in units of its half swing.
std::vector<double> raw_wave(const std::vector<float>& y, float volume, std::uint32_t r = rate) {
  const double a = std::exp(-2.0 * pi * dc_blocker_corner_hz / r);
  std::vector<double> x(y.size());
  double previous_x = 0.0;
  double previous_y = 0.0;
  for (std::size_t n = 0; n < y.size(); ++n) {
    const double yn = y[n] / static_cast<double>(volume);
    previous_x = previous_x + yn - a * previous_y;
    previous_y = yn;
    x[n] = previous_x;
  }
  return x;
}

struct Edge {
  std::uint64_t period;  // timer period of the edge
  double delta;          // step in half swings: +-2 between levels, +-1 to or from silence
};

// Where an edge at `period` shows in the stream: the centroid of the sample differences of
// a symmetric band-limited step lies half a sample after the step's own time.
double expected_centroid(std::uint64_t period, std::uint32_t r = rate, int latency = delay) {
  return static_cast<double>(static_cast<long double>(period) * r / timer_hz) + latency + 0.5;
}

struct Measured {
  double centroid;
  double size;
};

Measured measure_edge(const std::vector<double>& x, double around, int reach = delay + 3) {
  const long centre = std::lround(around);
  double sum = 0.0;
  double moment = 0.0;
  for (long n = centre - reach; n <= centre + reach; ++n) {
    const double d = x[static_cast<std::size_t>(n)] - x[static_cast<std::size_t>(n - 1)];
    sum += d;
    moment += d * static_cast<double>(n);
  }
  return {moment / sum, sum};
}

// The square wave the speaker makes for `entries` played from `first_tick`: every edge with
// its step, from the rules of the timer's square-wave mode (high ceil(d/2) periods, low
// floor(d/2)); a new entry counts from its boundary at the level it finds there.
std::vector<Edge> expected_edges(const std::vector<ScriptedEntry>& entries, std::uint64_t first_tick) {
  std::vector<Edge> edges;
  int level = 0;
  std::uint64_t boundary = first_tick * 2048;
  for (const ScriptedEntry& entry : entries) {
    const std::uint64_t end = boundary + entry.ticks * 2048ull;
    if (entry.divisor == 18 || entry.divisor == 36) {
      if (level != 0) edges.push_back({boundary, -static_cast<double>(level)});
      level = 0;
    } else {
      if (level == 0) {
        edges.push_back({boundary, 1.0});
        level = 1;
      }
      std::uint64_t t = boundary;
      for (;;) {
        t += level > 0 ? (entry.divisor + 1) / 2 : entry.divisor / 2;
        if (t >= end) break;
        edges.push_back({t, level > 0 ? -2.0 : 2.0});
        level = -level;
      }
    }
    boundary = end;
  }
  if (level != 0) edges.push_back({boundary, -static_cast<double>(level)});
  return edges;
}

TEST(SoundRenderer, EveryEdgeLandsAtItsExactTimeWithItsStep) {
  // Long half periods keep each step apart from the next, so each can be measured alone.
  const std::vector<ScriptedEntry> entries = {
      {20000, 30}, {30001, 40}, {18, 10}, {9000, 20}, {9000, 7}, {36, 12}, {12345, 25}};
  const std::uint64_t first_tick = 5;
  ScriptedClock clock(entries, first_tick);
  SoundRenderer renderer(rate, default_volume);
  const auto y = render(renderer, &clock, rate * 3 / 4);
  const auto x = raw_wave(y, default_volume);
  const auto edges = expected_edges(entries, first_tick);
  ASSERT_GT(edges.size(), 30u);

  // Steps closer than a kernel's width (at entry boundaries) are measured together: their
  // sizes add up, and so do their moments (size times centroid).
  std::vector<bool> near_edge(x.size(), false);
  std::size_t i = 0;
  while (i < edges.size()) {
    std::size_t j = i + 1;
    while (j < edges.size() && expected_centroid(edges[j].period) - expected_centroid(edges[j - 1].period) < 56) ++j;
    const long from = std::lround(expected_centroid(edges[i].period)) - 27;
    const long to = std::lround(expected_centroid(edges[j - 1].period)) + 27;
    double size = 0.0;
    double moment = 0.0;
    for (std::size_t k = i; k < j; ++k) {
      size += edges[k].delta;
      moment += edges[k].delta * expected_centroid(edges[k].period);
    }
    double measured_size = 0.0;
    double measured_moment = 0.0;
    for (long n = from; n <= to; ++n) {
      const double d = x[static_cast<std::size_t>(n)] - x[static_cast<std::size_t>(n - 1)];
      measured_size += d;
      measured_moment += d * static_cast<double>(n);
      near_edge[static_cast<std::size_t>(n)] = true;
    }
    EXPECT_NEAR(measured_size, size, 1e-4) << "edge at period " << edges[i].period;
    EXPECT_NEAR(measured_moment, moment, 2e-3) << "edge at period " << edges[i].period;
    i = j;
  }
  // Nothing moves anywhere else: no extra edge at a boundary, none in a silent entry.
  double largest_elsewhere = 0.0;
  for (std::size_t n = 1; n < x.size(); ++n) {
    if (!near_edge[n]) largest_elsewhere = std::max(largest_elsewhere, std::fabs(x[n] - x[n - 1]));
  }
  EXPECT_LT(largest_elsewhere, 1e-5);
}

TEST(SoundRenderer, OnsetOfTheFirstEntryIsItsTickBoundaryAtSeveralRates) {
  for (const std::uint32_t r : {8'000u, 22'050u, 44'100u, 48'000u, 96'000u}) {
    for (const std::uint64_t first_tick : {1ull, 7ull, 600ull}) {
      ScriptedClock clock({{32248, 20}}, first_tick);
      SoundRenderer renderer(r, default_volume);
      const int latency = static_cast<int>(renderer.latency());
      // 48 kHz and up take the 48-sample step; 44.1 kHz and rates below 40 kHz, whose
      // transition bands are narrower, longer ones.
      EXPECT_EQ(latency, r >= 48'000 ? 24 : r == 44'100 ? 40 : 44) << r;
      const auto x = raw_wave(render(renderer, &clock, r * (first_tick + 10) * 2048 / timer_hz + 200),
                              default_volume, r);
      const double at = expected_centroid(first_tick * 2048, r, latency);
      const Measured m = measure_edge(x, at, latency + 3);
      EXPECT_NEAR(m.size, 1.0, 1e-4) << r << " Hz, tick " << first_tick;
      EXPECT_NEAR(m.centroid, at, 1e-3) << r << " Hz, tick " << first_tick;
      // Before the onset's step begins, nothing at all.
      const auto quiet = static_cast<std::size_t>(std::floor(at - 0.5 - latency));
      for (std::size_t n = 0; n < quiet && n < x.size(); ++n) ASSERT_EQ(x[n], 0.0) << n;
    }
  }
}

// Pitch from the spacing of rising zero crossings over a second of steady tone.
double measured_frequency(const std::vector<float>& y, std::size_t from) {
  double first = -1.0;
  double last = -1.0;
  long crossings = 0;
  for (std::size_t n = from + 1; n < y.size(); ++n) {
    if (y[n - 1] < 0.0f && y[n] >= 0.0f) {
      const double t = static_cast<double>(n - 1) + y[n - 1] / static_cast<double>(y[n - 1] - y[n]);
      if (first < 0.0) first = t;
      last = t;
      ++crossings;
    }
  }
  return (crossings - 1) / (last - first) * rate;
}

TEST(SoundRenderer, PitchIsTimerClockOverDivisor) {
  struct Case {
    std::uint16_t divisor;
    double hertz;  // 1193180 / divisor
  };
  const Case cases[] = {{2711, 440.125}, {298, 4004.0}, {151, 7901.856}, {1000, 1193.18},
                        {18356, 65.002}, {32248, 37.0}, {32247, 37.001}, {4561, 261.605}};
  for (const Case& c : cases) {
    ScriptedClock clock({{c.divisor, 1000}}, 1);
    SoundRenderer renderer(rate, default_volume);
    const auto y = render(renderer, &clock, rate * 3 / 2);
    EXPECT_NEAR(measured_frequency(y, rate / 4), c.hertz, c.hertz * 2e-5) << c.divisor;
  }
}

TEST(SoundRenderer, InaudibleDivisorsMakeNoSound) {
  // 18 (the queue's silence) and 36 (frequency 32767) from the start: nothing at all.
  for (const std::uint16_t d : {18, 36}) {
    ScriptedClock clock({{d, 200}}, 1);
    SoundRenderer renderer(rate, default_volume);
    const auto y = render(renderer, &clock, rate / 2);
    EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return v == 0.0f; })) << d;
  }
}

TEST(SoundRenderer, SteadyTonesPeakNearTheirLevelAtEveryPitch) {
  // A square of peak 1 overshoots by some 9 % of its swing at each edge; near the top of the
  // band only the fundamental is left, a sine of peak 4 / pi.
  for (double d = 37; d <= 32248; d *= 1.07) {
    ScriptedClock clock({{static_cast<std::uint16_t>(d), 100}}, 1);
    SoundRenderer renderer(rate, default_volume);
    const auto y = render(renderer, &clock, rate / 4);
    float peak = 0.0f;
    for (float v : y) peak = std::max(peak, std::fabs(v));
    EXPECT_LT(peak, default_volume * 1.35f) << static_cast<int>(d);
    if (d >= 60) {
      EXPECT_GT(peak, default_volume) << static_cast<int>(d);
    }
  }
}

TEST(SoundRenderer, DefaultLevelNeverComesNearFullScale) {
  // Pitch changes every few ticks across the whole range, the worst a tune can do.
  std::vector<ScriptedEntry> entries;
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    const std::uint16_t d = i % 2 == 0 ? static_cast<std::uint16_t>(37 + random() % 200)
                                       : static_cast<std::uint16_t>(37 + random() % 32212);
    entries.push_back({d, static_cast<std::uint16_t>(1 + random() % 3)});
  }
  ScriptedClock clock(entries, 1);
  SoundRenderer renderer(rate, default_volume);
  const auto y = render(renderer, &clock, static_cast<std::size_t>((clock.total_ticks() + 10) * 2048 * rate / timer_hz));
  float peak = 0.0f;
  for (float v : y) peak = std::max(peak, std::fabs(v));
  EXPECT_LT(peak, 0.6f);
}

TEST(SoundRenderer, VolumeScalesTheWave) {
  ScriptedClock quiet_clock({{2711, 100}}, 1);
  ScriptedClock loud_clock({{2711, 100}}, 1);
  SoundRenderer quiet(rate, 0.1f);
  SoundRenderer loud(rate, 0.4f);
  const auto a = render(quiet, &quiet_clock, 5000);
  const auto b = render(loud, &loud_clock, 5000);
  for (std::size_t n = 0; n < a.size(); ++n) ASSERT_NEAR(b[n], 4.0f * a[n], 1e-6f) << n;
}

TEST(SoundRenderer, OutputHasNoDcEvenForAnOddDivisor) {
  // Divisor 101 is high for 51 periods and low for 50: a mean of 1/101 of the swing.
  ScriptedClock clock({{101, 2000}}, 1);
  SoundRenderer renderer(rate, default_volume);
  const auto y = render(renderer, &clock, rate * 2);
  double sum = 0.0;
  for (std::size_t n = rate; n < y.size(); ++n) sum += y[n];
  EXPECT_LT(std::fabs(sum / rate), default_volume / 101.0 / 50.0);
}

TEST(SoundRenderer, SettlesToZeroAfterTheSpeakerSwitchesOff) {
  ScriptedClock clock({{1001, 300}}, 1);  // odd: carries a little DC while it sounds
  SoundRenderer renderer(rate, default_volume);
  const auto y = render(renderer, &clock, rate);
  const std::size_t off = 301ull * 2048 * rate / timer_hz + delay;
  float after = 0.0f;
  for (std::size_t n = off + rate / 5; n < y.size(); ++n) after = std::max(after, std::fabs(y[n]));
  EXPECT_LT(after, default_volume * 1e-4f);
}

struct Recorder final : TickObserver {
  std::vector<std::uint64_t> ticks;
  std::vector<std::uint64_t> at_sample;
  std::vector<bool> started;
  std::uint64_t current_sample = 0;
  void on_tick(std::uint64_t tick, const TickOutput& out) override {
    ticks.push_back(tick);
    at_sample.push_back(current_sample);
    started.push_back(out.entry_started);
  }
};

TEST(SoundRenderer, EachTickRunsWithTheFirstSampleAtOrAfterItsBoundary) {
  for (const std::uint32_t r : {8'000u, 44'100u, 48'000u, 192'000u}) {
    ScriptedClock clock({{2711, 3}, {1000, 2}}, 2);
    SoundRenderer renderer(r, default_volume);
    Recorder recorder;
    float sample = 0.0f;
    const std::uint64_t frames = 20ull * 2048 * r / timer_hz;
    for (std::uint64_t n = 0; n < frames; ++n) {
      recorder.current_sample = n;
      renderer.render(&sample, 1, &clock, &recorder);
    }
    ASSERT_GE(recorder.ticks.size(), 19u);
    for (std::size_t i = 0; i < recorder.ticks.size(); ++i) {
      const std::uint64_t k = i + 1;
      EXPECT_EQ(recorder.ticks[i], k);
      // ceil(k * 2048 * r / 1193180): the first sample whose time is not before the boundary.
      EXPECT_EQ(recorder.at_sample[i], (k * 2048 * r + timer_hz - 1) / timer_hz) << r << " Hz, tick " << k;
      EXPECT_EQ(renderer.samples_before(k * 2048), (k * 2048 * r + timer_hz - 1) / timer_hz);
    }
    EXPECT_TRUE(recorder.started[1]);  // tick 2: the first entry
    EXPECT_TRUE(recorder.started[4]);  // tick 5: the second
    EXPECT_EQ(renderer.position(), frames);
  }
}

TEST(SoundRenderer, SameOutputHoweverTheBuffersAreSplit) {
  std::vector<ScriptedEntry> entries;
  std::mt19937 random(42);
  for (int i = 0; i < 400; ++i) {
    const std::uint16_t d = i % 9 == 0 ? 18 : static_cast<std::uint16_t>(37 + random() % 12000);
    entries.push_back({d, static_cast<std::uint16_t>(1 + random() % 6)});
  }
  const std::size_t frames = static_cast<std::size_t>((2400 + 50) * 2048ull * rate / timer_hz);

  ScriptedClock whole_clock(entries, 3);
  SoundRenderer whole(rate, default_volume);
  Recorder whole_ticks;
  const auto expected = render(whole, &whole_clock, frames, &whole_ticks);

  for (int trial = 0; trial < 3; ++trial) {
    ScriptedClock clock(entries, 3);
    SoundRenderer split(rate, default_volume);
    Recorder ticks;
    std::vector<float> got(frames);
    std::size_t done = 0;
    const std::size_t sizes[] = {0, 1, 2, 17, 255, 256, 257, 512, 1000, 4096};
    while (done < frames) {
      std::size_t n = trial == 2 ? 1 + random() % 700 : sizes[random() % std::size(sizes)];
      n = std::min(n, frames - done);
      split.render(got.data() + done, n, &clock, &ticks);
      done += n;
    }
    ASSERT_EQ(std::memcmp(got.data(), expected.data(), frames * sizeof(float)), 0) << "trial " << trial;
    EXPECT_EQ(ticks.ticks, whole_ticks.ticks);
    EXPECT_EQ(ticks.started, whole_ticks.started);
  }
}

TEST(SoundRenderer, WithoutAClockTheSpeakerKeepsItsState) {
  ScriptedClock clock({{2711, 1000}}, 1);
  SoundRenderer with(rate, default_volume);
  SoundRenderer without(rate, default_volume);
  ScriptedClock reference_clock({{2711, 1000}}, 1);
  const auto start = render(with, &clock, 2000);
  render(without, &reference_clock, 2000);
  // The tone goes on, unchanged, for as long as no clock is given.
  const auto a = render(with, nullptr, 3000);
  const auto b = render(without, &reference_clock, 3000);
  EXPECT_EQ(a, b);
  EXPECT_GT(*std::max_element(a.begin(), a.end()), default_volume * 0.9f);
}

TEST(SoundRenderer, TicksOnlyRunsOneTickPerFrame) {
  ScriptedClock clock({{2711, 2}}, 1);
  SoundRenderer renderer(TicksOnly{});
  Recorder recorder;
  renderer.render(nullptr, 5, &clock, &recorder);
  EXPECT_EQ(recorder.ticks, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(renderer.position(), 5u);
  EXPECT_EQ(renderer.latency(), 0u);
  EXPECT_EQ(renderer.rate_hz(), 0u);
  // Ticks whose boundary lies before the period: 2048 is tick 1's own boundary.
  EXPECT_EQ(renderer.samples_before(2048), 0u);
  EXPECT_EQ(renderer.samples_before(2049), 1u);
  EXPECT_EQ(renderer.samples_before(10 * 2048 + 1), 10u);
}

TEST(SoundRenderer, SamplesBeforeCountsExactlyAcrossLongRuns) {
  SoundRenderer renderer(44'100, default_volume);
  // Ten hours in: 42,954,480,000 periods is exactly 1,587,600,000 samples at 44.1 kHz.
  const std::uint64_t ten_hours = 36'000ull * timer_hz;
  EXPECT_EQ(renderer.samples_before(ten_hours), 1'587'600'000u);
  EXPECT_EQ(renderer.samples_before(ten_hours + 1), 1'587'600'001u);
  EXPECT_EQ(renderer.samples_before(0), 0u);
  EXPECT_EQ(renderer.samples_before(1), 1u);
  EXPECT_EQ(renderer.samples_before(28), 2u);  // sample 1 is at 27.06 periods
}

TEST(SoundRenderer, RejectsRatesAndVolumesOutOfRange) {
  EXPECT_THROW(SoundRenderer(7'999, 0.25f), std::invalid_argument);
  EXPECT_THROW(SoundRenderer(192'001, 0.25f), std::invalid_argument);  // past the highest, 192 kHz
  EXPECT_THROW(SoundRenderer(400'000, 0.25f), std::invalid_argument);
  EXPECT_THROW(SoundRenderer(48'000, -0.1f), std::invalid_argument);
  EXPECT_THROW(SoundRenderer(48'000, 1.5f), std::invalid_argument);
  EXPECT_THROW(SoundRenderer(48'000, std::nanf("")), std::invalid_argument);
  EXPECT_NO_THROW(SoundRenderer(8'000, 1.0f));
  EXPECT_NO_THROW(SoundRenderer(192'000, 0.25f));
  EXPECT_THROW(SoundRenderer(0, 0.25f), std::invalid_argument);  // no rate: TicksOnly asks for that
  EXPECT_NO_THROW(SoundRenderer(TicksOnly{}));
}

}  // namespace
}  // namespace platform::audio
