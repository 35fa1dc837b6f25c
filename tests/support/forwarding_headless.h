// Headless hosts that change one call or two of the real one: the headless host as the
// first base of a ForwardingHost over it (so it is built before the forwarding), for the
// tests and the fuzz targets.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/headless/headless_host.h"
#include "platform/host.h"

namespace test_support {

struct HeadlessBase {
  explicit HeadlessBase(platform::headless::HeadlessConfig config = {}) : headless_(std::move(config)) {}
  platform::headless::HeadlessHost headless_;
};

/// A headless host whose clock is said to run `lead` ticks past the next in one step, as a
/// sound device running a buffer's ticks in one callback does.
class LeadingHost final : private HeadlessBase, public platform::ForwardingHost {
 public:
  explicit LeadingHost(std::uint32_t lead) : ForwardingHost(headless_), lead_(lead) {}
  std::uint32_t playback_lead_ticks() const override { return lead_; }

 private:
  std::uint32_t lead_;
};

}  // namespace test_support
