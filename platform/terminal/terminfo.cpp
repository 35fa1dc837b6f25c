#include "platform/terminal/terminfo.h"

#include <curses.h>
#include <term.h>

namespace platform::terminal::terminfo {

std::string load(const std::string& term, int fd) {
  int status = 0;
  // With a status pointer given, setupterm reports instead of printing and exiting.
  if (setupterm(term.c_str(), fd, &status) == OK) return {};
  if (status == -1) return "no terminfo database was found";
  return "the terminal type \"" + term + "\" is unknown here";
}

void unload() {
  if (cur_term != nullptr) {
    del_curterm(cur_term);
  }
}

std::string text(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  return value;
}

int number(const char* name) {
  const int value = tigetnum(name);
  return value < 0 ? -1 : value;
}

bool flag(const char* name) { return tigetflag(name) > 0; }

std::string format(const std::string& capability, int first, int second) {
  if (capability.empty()) return {};
  const char* result = tiparm(capability.c_str(), first, second);
  return result == nullptr ? std::string() : std::string(result);
}

}  // namespace platform::terminal::terminfo
