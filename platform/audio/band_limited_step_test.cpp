#include "platform/audio/band_limited_step.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace platform::audio {
namespace {

// The table each rate is given is the one the step's design works out for it, bit for bit,
// whether it was made at build time (48 kHz and up) or now: a table built from stale or
// cut-short data would change every export.
TEST(BandLimitedStep, EveryRateGetsTheRowsItsDesignWorksOut) {
  for (const std::uint32_t rate : {48'000u, 96'000u, 192'000u, 44'100u, 8'000u}) {
    const BandLimitedStep& step = BandLimitedStep::for_rate(rate);
    const std::vector<float> rows = BandLimitedStep::compute_rows(rate);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(step_phases) * 2 * static_cast<std::size_t>(step.taps()))
        << rate << " Hz";
    EXPECT_EQ(std::memcmp(step.row(0), rows.data(), rows.size() * sizeof(float)), 0) << rate << " Hz";
  }
  EXPECT_EQ(BandLimitedStep::for_rate(48'000).taps(), 48);
  EXPECT_EQ(BandLimitedStep::for_rate(44'100).taps(), 80);
}

// The step climbs from 0 to 1: the first tap of phase 0 has barely begun, the last has
// arrived; the differences lead to the next phase's row.
TEST(BandLimitedStep, RowsClimbFromZeroToOne) {
  const BandLimitedStep& step = BandLimitedStep::for_rate(48'000);
  const int taps = step.taps();
  for (int phase : {0, 1, step_phases / 2, step_phases - 1}) {
    const float* row = step.row(phase);
    EXPECT_NEAR(row[0], 0.0f, 1e-3f) << phase;
    EXPECT_NEAR(row[taps - 1], 1.0f, 1e-3f) << phase;
    if (phase + 1 < step_phases) {
      const float* next = step.row(phase + 1);
      for (int j = 0; j < taps; ++j) EXPECT_NEAR(row[j] + row[taps + j], next[j], 1e-6f) << phase << " " << j;
    }
  }
}

}  // namespace
}  // namespace platform::audio
