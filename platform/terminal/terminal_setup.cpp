/*
 * Reads what the loaded terminfo entry, the environment and the kernel say about a terminal and
 * turns it into plain values. A terminfo entry has to be loaded before the capabilities are read,
 * and before the size falls back on terminfo, because those lookups go to the library's one
 * current entry. The locale check needs no entry. The capabilities own their strings, so they
 * outlast the entry they were read from.
 */
#include "platform/terminal/terminal_setup.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/locale.h"
#include "platform/error_text.h"
#include "platform/terminal/terminfo.h"

namespace platform::terminal {

namespace {

// Tests run from the richest depth down. Direct colour needs at least 8 terminfo colours as well
// as a hint, so COLORTERM=truecolor alone leaves a terminal without colours at none. An absent
// count is -1 and also ends at none.
ColourDepth colour_depth() {
  const char* colorterm = std::getenv("COLORTERM");
  const std::string ct = colorterm ? colorterm : "";
  const int colours = terminfo::number("colors");
  if (colours >= 8 && (ct == "truecolor" || ct == "24bit" || terminfo::flag("RGB") ||
                       terminfo::flag("Tc") || colours >= (1 << 24))) {
    return ColourDepth::direct;
  }
  if (colours >= 256) return ColourDepth::indexed256;
  if (colours >= 16) return ColourDepth::sixteen;
  if (colours >= 8) return ColourDepth::eight;
  return ColourDepth::none;
}

}  // namespace

void Descriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  // Forgetting the number keeps a second reset from closing a descriptor that has since been given
  // the same number.
  fd_ = -1;
}

TerminfoEntry::~TerminfoEntry() {
  if (loaded_) terminfo::unload();
}

std::string TerminfoEntry::load(const std::string& term, int fd) {
  std::string problem = terminfo::load(term, fd);
  // Only a successful load is remembered, so the destructor never frees an entry this object did
  // not load.
  loaded_ = problem.empty();
  return problem;
}

// Call it straight after the failing call, before anything else can change errno.
std::string with_reason(const std::string& what) {
  return what + " (" + error_text(errno) + "); " + alternatives;
}

Size terminal_size(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    return {ws.ws_row, ws.ws_col};
  }
  // A kernel size with a zero in it counts as unknown. Either number here can be -1 when terminfo
  // lacks it.
  return {terminfo::number("lines"), terminfo::number("cols")};
}

std::string locale_problem() {
  const common::LocaleSetting setting = common::ctype_setting();
  // Asked of a locale object of our own: the process's locale stays as the launcher left it.
  locale_t here = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (here != static_cast<locale_t>(0)) {
    const std::string codeset = ::nl_langinfo_l(CODESET, here);
    ::freelocale(here);
    if (codeset == "UTF-8" || codeset == "utf8") return {};
  }
  if (setting.variable.empty()) {
    return "no locale is set (LC_ALL, LC_CTYPE and LANG are all empty), so it is \"C\", which is "
           "not UTF-8 (set LANG=C.UTF-8 or another UTF-8 locale)";
  }
  const std::string& decider = setting.variable;
  const std::string which = "the locale \"" + setting.value + "\" that " + decider + " names";
  const std::string remedy = decider + "=C.UTF-8";
  // A UTF-8 setting that the deciding variable overrides is what the user most likely meant.
  std::string overridden;
  for (const char* name : common::ctype_variables) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset, so it can't be the overridden one. With LC_ALL=C and
    // LANG=en_US.UTF-8, the advice is to unset LC_ALL or set LC_ALL=C.UTF-8.
    if (name == decider || v == nullptr || *v == '\0') continue;
    if (common::names_utf8(v)) {
      overridden = std::string(name) + "=" + v;
      break;
    }
  }
  std::string advice = overridden.empty() ? "set " + remedy + " or another UTF-8 locale"
                                          : decider + " overrides " + overridden + "; unset " +
                                                decider + " or set " + remedy;
  if (here == static_cast<locale_t>(0)) {
    return which + " is not installed (" + advice + ", or install it)";
  }
  return which + " is not UTF-8 (" + advice + ")";
}

Capabilities read_capabilities() {
  Capabilities caps;
  caps.clear = terminfo::text("clear");
  if (caps.clear.empty()) caps.clear = "\x1b[H\x1b[2J";
  caps.plain = terminfo::text("sgr0");
  caps.blink = terminfo::text("blink");
  caps.bold = terminfo::text("bold");
  caps.reverse = terminfo::text("rev");
  caps.cursor_hidden = terminfo::text("civis");
  caps.cursor_shown = terminfo::text("cnorm");
  caps.margins_off = terminfo::text("rmam");
  caps.margins_on = terminfo::text("smam");
  // With am but no xenl the cursor wraps as soon as the last column is written, so filling the
  // bottom right cell scrolls the screen.
  caps.last_cell_scrolls = terminfo::flag("am") && !terminfo::flag("xenl");
  caps.depth = colour_depth();
  // Every cursor move is formatted once here, row by row, and later only looked up. The lookup has
  // no bounds check: r and c count from 0 and must stay within the screen.
  std::vector<std::string> moves(screen_rows * screen_columns);
  const std::string cup = terminfo::text("cup");
  for (int r = 0; r < screen_rows; ++r) {
    for (int c = 0; c < screen_columns; ++c) moves[r * screen_columns + c] = terminfo::format(cup, r, c);
  }
  caps.move = [moves = std::move(moves)](int r, int c) { return moves[r * screen_columns + c]; };
  std::string setaf = terminfo::text("setaf"), setab = terminfo::text("setab");
  if (setaf.empty()) setaf = "\x1b[3%p1%dm";
  if (setab.empty()) setab = "\x1b[4%p1%dm";
  std::vector<std::string> fg(256), bg(256);
  // At least 8 entries are filled even when terminfo gives fewer colours or none. Entries from the
  // count up to 255 stay empty strings.
  const int colours = std::max(terminfo::number("colors"), 8);
  for (int i = 0; i < 256 && i < colours; ++i) {
    fg[i] = terminfo::format(setaf, i);
    bg[i] = terminfo::format(setab, i);
  }
  // The mask keeps the index inside the table: 256 gives entry 0.
  caps.foreground = [fg = std::move(fg)](int n) { return fg[n & 255]; };
  caps.background = [bg = std::move(bg)](int n) { return bg[n & 255]; };
  return caps;
}

std::string fitted(const std::string& text, Size size) {
  const std::size_t width = static_cast<std::size_t>(std::max(size.columns - 1, 1));
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    // Without a further blank, find gives npos and min turns it into the text's end; at then
    // passes the end and the loop stops.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    std::string word = text.substr(at, end - at);
    at = end + 1;
    // At width 9 a word of 20 bytes gives two full lines, and the last 2 bytes go on as an
    // ordinary word that later words may join.
    while (word.size() > width) {
      if (!line.empty()) lines.push_back(std::move(line));
      // A moved-from string has no promised content, so it is emptied before reuse.
      line.clear();
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    if (line.empty()) {
      line = std::move(word);
    } else if (line.size() + 1 + word.size() <= width) {
      line += ' ' + word;
    } else {
      lines.push_back(std::move(line));
      line = std::move(word);
    }
  }
  if (!line.empty()) lines.push_back(std::move(line));
  // Lines past the last row are dropped from the end; a size of 0 or -1 still leaves one line.
  if (static_cast<int>(lines.size()) > std::max(size.rows, 1)) lines.resize(std::max(size.rows, 1));
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? "" : "\r\n") + lines[i];
  return out;
}

std::string size_text(Size s) { return std::to_string(s.columns) + "x" + std::to_string(s.rows); }

}  // namespace platform::terminal
