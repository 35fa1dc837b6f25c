// TASKILOR: plays the "Viroriian Waltz" from divisors of 32000 and lengths in sixteenths of
// a clock tick; any key stops the music.
#pragma once

#include <array>

#include "services/data_list.h"
#include "services/runtime.h"

namespace waltz {

/// The tune: line 367 holds the lengths of the last five notes, lines 368 to 378 the 137
/// divisors.
extern const std::array<services::DataLine, 12> taskilor_tune_lines;
services::DataList taskilor_tune();

/// The player's main procedure. Ends only through end_program.
void taskilor(services::Runtime& rt);

/// Module "TASKILOR", keyboard watch on, its tune.
services::Program taskilor_program();

}  // namespace waltz
