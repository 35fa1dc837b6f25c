// The PC font baked into the web build at build time (bake_font), from the same console
// and Unifont files the window host reads at run time.
#pragma once

#include "platform/window/font.h"

namespace platform::web {

window::PcFont baked_pc_font();

}  // namespace platform::web
