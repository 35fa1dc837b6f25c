// The PC font baked into the web build at build time (bake_font), from the same console
// and Unifont files the window host reads at run time.
#pragma once

#include "platform/display/font.h"

namespace platform::web {

display::PcFont baked_pc_font();

}  // namespace platform::web
