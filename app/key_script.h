// Key scripts for headless runs: "F6@0.5,F10@4" - key names with the virtual time, in
// seconds, at which each goes down. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/headless/headless_host.h"
#include "platform/host.h"

namespace app {

/// The key event a key name stands for: F1-F12, Esc, Enter, Space, Tab, Backspace, Up,
/// Down, Left, Right, Home, End, PgUp, PgDn, Ins, Del, Pause, Shift; Shift+/Ctrl+/Alt+ with
/// any of these but Pause and Shift; Ctrl+ and Alt+ with a character key named by a
/// character it types; or one printable character (itself, case kept): ASCII, or a
/// character of code page 437 written as UTF-8 (é gives 130), as the terminal takes typed
/// text. The codes are those of the PC key table (platform/keys/pc_keys.h). Longer names
/// are matched without regard to case. Nothing for an unknown name or a combination the PC
/// queues nothing for (Ctrl+1).
std::optional<platform::KeyEvent> key_by_name(std::string_view name);

/// A time in seconds ("4", "0.5", ".25", at most 9 decimals, at most 1e7 s) as timer
/// periods, rounded to the nearest period. Nothing when malformed or too large.
std::optional<std::uint64_t> parse_seconds(std::string_view text);

/// Why parse_seconds refuses `text`, for a message: "bad time "x" (seconds, e.g. 0.5)",
/// or the limit it goes past (the largest time, nine decimals).
std::string seconds_problem(std::string_view text);

struct KeyScript {
  std::vector<platform::headless::ScriptedKey> keys;
  std::vector<std::string> names;  // each entry as written, "F10@0"
  std::string error;  // empty when the script is good; else one line naming the bad token
};

/// Parses a comma-separated list of NAME@SECONDS with times not decreasing. The first
/// character of an entry always belongs to its name, so ",@1" and "@@2" are the comma and
/// the at sign.
KeyScript parse_key_script(std::string_view script);

}  // namespace app
