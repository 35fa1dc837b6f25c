// The keys of the loaded terminfo entry, for the key decoder: the sequences the terminal
// names for its function, cursor and keypad keys, and the Esc delay.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace platform::terminal {

/// Each key terminfo names (kf1 to kf63 with xterm's modifiers of F13 and above, the cursor
/// keys with kUP5 and the like, Shift+Tab, keypad Enter) and the PC key it stands for.
std::vector<std::pair<std::string, KeyEvent>> terminfo_keys();

/// How long a lone Esc waits to be told from the start of a key's sequence: ESCDELAY in
/// milliseconds, as curses reads it (0 to 10000), else 50 ms.
std::chrono::milliseconds escape_delay();

}  // namespace platform::terminal
