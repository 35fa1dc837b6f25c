#include "platform/terminal/terminfo.h"

#include <curses.h>
#include <term.h>

#include <cctype>

namespace platform::terminal::terminfo {
namespace {

// Entries for slow terminals (vt100, vt102) ask for delays as $<5>, $<2.5*/> and the like,
// which tputs turns into waiting and a terminal would show as text. Every terminal we can
// reach through a pty keeps up by itself, so the delays are dropped. A $< that is not a
// well-formed delay stays as it is, as tputs leaves it.
std::string without_padding(const char* value) {
  std::string out;
  for (const char* p = value; *p != '\0';) {
    if (p[0] == '$' && p[1] == '<') {
      const char* q = p + 2;
      bool digits = false;
      while (std::isdigit(static_cast<unsigned char>(*q))) ++q, digits = true;
      if (*q == '.') {
        ++q;
        while (std::isdigit(static_cast<unsigned char>(*q))) ++q, digits = true;
      }
      while (*q == '*' || *q == '/') ++q;
      if (digits && *q == '>') {
        p = q + 1;
        continue;
      }
    }
    out += *p++;
  }
  return out;
}

}  // namespace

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
  return without_padding(value);
}

int number(const char* name) {
  const int value = tigetnum(name);
  return value < 0 ? -1 : value;
}

bool flag(const char* name) { return tigetflag(name) > 0; }

std::string format(const std::string& capability, int first, int second) {
  if (capability.empty()) return {};
  const char* result = tiparm(capability.c_str(), first, second);
  return result == nullptr ? std::string() : without_padding(result);
}

std::string library_version() {
  // ncurses names itself "ncurses 6.4.20221231".
  std::string text = curses_version();
  const std::size_t blank = text.find(' ');
  return blank == std::string::npos ? text : text.substr(blank + 1);
}

}  // namespace platform::terminal::terminfo
