// A program's web page, as each program's web entry runs it: the page calls the program's
// web_run (through Asyncify, so the program's waits suspend it and give the page back its
// events) and feeds the host the keys and the worklet's progress through the other entries
// (web_key, web_draw, web_cells, web_cursor), which live beside run_web_page.
#pragma once

#include "services/runtime.h"

namespace app {

/// Runs `program` once on the page's web host; returns its exit status. `key_script` is a
/// test's key script (null or empty: the page's keys). `sound_runs_clock`: the worklet runs
/// the tone queue's ticks (web_sound_clock gives the host its clock once the sound starts).
int run_web_page(const char* key_script, const services::Program& program, bool sound_runs_clock);

}  // namespace app
