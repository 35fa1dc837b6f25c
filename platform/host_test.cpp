/*
 * Runs wait_end over a table of waits, each with its starting period and the period by which it
 * must be over, or nothing where only a key can end it.
 */
#include "platform/host.h"

#include <gtest/gtest.h>

#include <optional>

namespace platform {
namespace {

struct EndCase {
  WaitFor what;
  std::uint64_t now;
  std::optional<std::uint64_t> end;
};

// A playback tick is 2,048 timer periods: its boundaries fall at 2048, 4096, ...
TEST(WaitEnd, TheDeadlineOrTheNextTickBoundaryWhicheverIsFirst) {
  // A start exactly on a boundary counts that tick as past: from 2'048 the next is 4'096, not
  // 2'048.
  for (const EndCase& c : {
           EndCase{{.key_event = true}, 100, std::nullopt},
           EndCase{{.deadline = 5'000}, 100, 5'000},
           EndCase{{.tick = true}, 0, 2'048},
           EndCase{{.tick = true}, 2'047, 2'048},
           EndCase{{.tick = true}, 2'048, 4'096},
           EndCase{{.key_event = true, .tick = true}, 3'000, 4'096},
           EndCase{{.tick = true, .deadline = 3'000}, 2'048, 3'000},
           EndCase{{.tick = true, .deadline = 9'000}, 2'048, 4'096},
       }) {
    EXPECT_EQ(wait_end(c.what, c.now), c.end) << "at " << c.now;
  }
}

}  // namespace
}  // namespace platform
