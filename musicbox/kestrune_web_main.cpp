// KESTRUNE's entry in its web page.
#include <emscripten.h>

#include "app/web_page.h"
#include "musicbox/kestrune.h"

/// Runs KESTRUNE once; returns its exit status. `key_script` is a test's key script
/// (empty: the page's keys); `sound_runs_clock` 1 where the worklet runs the tone queue's
/// ticks (the shared rings' way).
extern "C" EMSCRIPTEN_KEEPALIVE int web_run(const char* key_script, int sound_runs_clock) {
  return app::run_web_page(key_script, musicbox::kestrune_program(), sound_runs_clock != 0);
}
