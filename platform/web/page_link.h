// The web host's link to its page, for the emscripten build's entries: the waits suspend
// through Asyncify until the page wakes them, and the ticks go to the page's worklet.
#pragma once

#include <emscripten.h>

#include <cstdint>

#include "platform/web/web_host.h"

namespace platform::web {

EM_ASYNC_JS(void, page_block, (), { await Module.webBlock(); });

EM_JS(void, page_send_ticks, (double first_tick, const std::uint32_t* states, int count), {
  Module.webSendTicks(first_tick, HEAPU32.slice(states >> 2, (states >> 2) + count));
});

EM_JS(void, page_host_started, (platform::web::WebHost* host), { Module.webHostStarted(host); });

// Called while the host still stands, so the page can draw the last screen from it.
EM_JS(void, page_host_ended, (platform::web::WebHost* host, int status, double end_period,
                              const char* message), {
  Module.webHostEnded(host, status, end_period, UTF8ToString(message));
});

class PageLink final : public Page {
 public:
  void block() override { page_block(); }
  void send_ticks(std::uint64_t first_tick, const std::uint32_t* states, std::size_t count) override {
    page_send_ticks(static_cast<double>(first_tick), states, static_cast<int>(count));
  }
};

inline WebHost& host_at(void* host) { return *static_cast<WebHost*>(host); }

}  // namespace platform::web

extern "C" {

// What every page calls on its host, whatever runs on it.

EMSCRIPTEN_KEEPALIVE inline void web_audio_started(void* host, int rate_hz, double lead) {
  platform::web::host_at(host).audio_started(static_cast<std::uint32_t>(rate_hz),
                                             static_cast<std::uint64_t>(lead));
}

EMSCRIPTEN_KEEPALIVE inline void web_rendered(void* host, double samples) {
  platform::web::host_at(host).rendered(static_cast<std::uint64_t>(samples));
}

EMSCRIPTEN_KEEPALIVE inline double web_now(void* host) {
  return static_cast<double>(platform::web::host_at(host).now());
}

EMSCRIPTEN_KEEPALIVE inline void web_stop(void* host) {
  platform::web::host_at(host).stop(130, "stopped");
}

// The host's numbers, so that the pages read them rather than repeat them.

EMSCRIPTEN_KEEPALIVE inline double web_timer_hz() { return static_cast<double>(platform::timer_hz); }

/// `transport`: 0 the shared rings, 1 messages; `output_samples`: what the output takes at
/// once (the AudioContext's baseLatency in samples); `buffers`: how many of those.
EMSCRIPTEN_KEEPALIVE inline double web_lead_samples(int transport, double output_samples, int buffers) {
  return static_cast<double>(platform::web::lead_samples(static_cast<platform::web::Transport>(transport),
                                                         static_cast<std::uint64_t>(output_samples),
                                                         static_cast<std::uint64_t>(buffers < 1 ? 1 : buffers)));
}

EMSCRIPTEN_KEEPALIVE inline int web_screen_columns() { return platform::screen_columns; }

EMSCRIPTEN_KEEPALIVE inline int web_screen_rows() { return platform::screen_rows; }

EMSCRIPTEN_KEEPALIVE inline int web_screen_width() { return platform::web::screen_pixels_wide; }

EMSCRIPTEN_KEEPALIVE inline int web_screen_height() { return platform::web::screen_pixels_high; }

}  // extern "C"
