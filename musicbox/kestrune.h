// KESTRUNE, the music box: F1 to F9 play the tunes of its tune book, F10 quits.
#pragma once

#include "services/runtime.h"

namespace musicbox {

/// The music box's main procedure. Ends only through end_program.
void kestrune(services::Runtime& rt);

/// The program as the launcher runs it: module "KESTRUNE", no keyboard watch, the tune book.
services::Program kestrune_program();

}  // namespace musicbox
