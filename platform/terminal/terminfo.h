// A thin wrapper over the terminfo database of ncursesw, so that its many macros stay out of
// every other file.
#pragma once

#include <string>

namespace platform::terminal::terminfo {

/// Loads the entry of terminal type `term` for the terminal on `fd`. Returns an empty text
/// on success, else what went wrong.
std::string load(const std::string& term, int fd);
/// Frees the loaded entry.
void unload();

/// A string capability without its padding delays, empty when the terminal has none.
std::string text(const char* name);
/// A numeric capability, -1 when absent.
int number(const char* name);
/// A boolean capability.
bool flag(const char* name);
/// A parametrised string capability with its parameters filled in, without padding delays.
std::string format(const std::string& capability, int first, int second = 0);

/// The release of the ncurses library this binary runs with, e.g. "6.4.20221231".
std::string library_version();

}  // namespace platform::terminal::terminfo
