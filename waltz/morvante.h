// MORVANTE: plays the "Blue Ruzave Waltz" from note-number and length pairs through a pitch
// table of its own; any key stops the music.
#pragma once

#include <array>
#include <cstdint>

#include "services/data_list.h"
#include "services/runtime.h"

namespace waltz {

/// Note number to frequency in Hz: 32767 (inaudible, the rest) for 0 to 6, then
/// 36.8 * 1.06^(n - 6) on an equal-step scale for 7 to 88.
using NoteFrequencies = std::array<std::int16_t, 89>;
NoteFrequencies morvante_note_frequency();

/// The tune: pairs of note number and length in clock ticks, ending with the pair -1, -1.
extern const std::array<services::DataLine, 16> morvante_tune_lines;
services::DataList morvante_tune();

/// The player's main procedure. Ends only through end_program.
void morvante(services::Runtime& rt);

/// Module "MORVANTE", keyboard watch on, its tune.
services::Program morvante_program();

}  // namespace waltz
