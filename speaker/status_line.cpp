#include "speaker/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/quote.h"
#include "common/utf8.h"
#include "common/write_all.h"

namespace speaker {
namespace {

// The status line is redrawn at least this often while the music plays (a tenth of a second).
constexpr std::uint64_t redraw_periods = platform::timer_hz / 10;

std::string time_text(std::uint64_t periods) {
  const std::uint64_t tenths = periods * 10 / platform::timer_hz;
  const std::uint64_t seconds = tenths / 10;
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu.%llu",
                  static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60),
                  static_cast<unsigned long long>(seconds % 60),
                  static_cast<unsigned long long>(tenths % 10));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu.%llu",
                  static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60),
                  static_cast<unsigned long long>(tenths % 10));
  }
  return text;
}

std::size_t terminal_width() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Characters that terminals show two columns wide: the East Asian wide and full-width
// blocks and the emoji. A character counted wide that a terminal shows narrow only leaves
// a column free; the other way round would wrap, so the ranges are drawn generously.
bool is_wide(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range wide[] = {
      {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23F3},
      {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
      {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},
      {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},
      {0x26F2, 0x26F5},   {0x26FA, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
      {0x2728, 0x2728},   {0x274C, 0x274E},   {0x2753, 0x2757},   {0x2795, 0x2797},
      {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B55},
      {0x2E80, 0x303E},   {0x3041, 0x4DBF},   {0x4E00, 0xA4CF},   {0xA960, 0xA97F},
      {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
      {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x18DFF}, {0x1AFF0, 0x1B2FF},
      {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A},
      {0x1F200, 0x1F2FF}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB},
      {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
  };
  for (const Range& r : wide) {
    if (c < r.first) return false;
    if (c <= r.last) return true;
  }
  return false;
}

// One character of the context as the line shows it.
struct Glyph {
  std::string bytes;
  std::size_t columns = 1;
};

// The context's characters, each taking the columns it is counted for: a tab (which would
// jump to the next tab stop) is a blank; control characters, which would move the cursor,
// characters that show nothing (common::is_invisible_character) and bytes that are no
// UTF-8 are "?".
std::vector<Glyph> glyphs_of(std::string_view text) {
  std::vector<Glyph> glyphs;
  while (!text.empty()) {
    const common::Utf8Char c = common::read_utf8(text);
    const std::size_t length = c.kind == common::Utf8Char::Kind::character ? c.length : 1;
    if (c.kind != common::Utf8Char::Kind::character) {
      glyphs.push_back({"?", 1});
    } else if (c.value == '\t') {
      glyphs.push_back({" ", 1});
    } else if (common::is_invisible_character(c.value)) {
      glyphs.push_back({"?", 1});
    } else {
      glyphs.push_back({std::string(text.substr(0, length)), is_wide(c.value) ? 2u : 1u});
    }
    text.remove_prefix(length);
  }
  return glyphs;
}

std::size_t columns_of(const std::vector<Glyph>& glyphs, std::size_t from, std::size_t to) {
  std::size_t n = 0;
  for (std::size_t i = from; i < to; ++i) n += glyphs[i].columns;
  return n;
}

std::string bytes_of(const std::vector<Glyph>& glyphs, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += glyphs[i].bytes;
  return text;
}

// The context cut to `room` columns around the command: as much of the command as fits,
// then up to half of what is left before it, then after it. Nothing when not even the
// command's first character fits.
std::optional<StatusText> context_text(const Sounding& now, std::size_t room, bool escapes) {
  const std::string_view context = now.context;
  const std::size_t mark_start = std::min(now.mark_start, context.size());
  const std::size_t mark_end = std::clamp(now.mark_end, mark_start, context.size());
  const std::vector<Glyph> before = glyphs_of(context.substr(0, mark_start));
  const std::vector<Glyph> mark = glyphs_of(context.substr(mark_start, mark_end - mark_start));
  const std::vector<Glyph> after = glyphs_of(context.substr(mark_end));
  std::size_t shown_mark = 0;
  std::size_t left = room;
  while (shown_mark < mark.size() && mark[shown_mark].columns <= left) left -= mark[shown_mark++].columns;
  if (shown_mark == 0 && !mark.empty()) return std::nullopt;
  std::size_t from = before.size();
  for (std::size_t budget = left / 2; from > 0 && before[from - 1].columns <= budget;) {
    budget -= before[from - 1].columns;
    left -= before[--from].columns;
  }
  std::size_t to = 0;
  while (to < after.size() && after[to].columns <= left) left -= after[to++].columns;
  StatusText text;
  text.bytes = bytes_of(before, from, before.size());
  if (escapes) text.bytes += "\x1b[7m";
  text.bytes += bytes_of(mark, 0, shown_mark);
  if (escapes) text.bytes += "\x1b[27m";
  text.bytes += bytes_of(after, 0, to);
  text.columns = columns_of(before, from, before.size()) + columns_of(mark, 0, shown_mark) +
                 columns_of(after, 0, to);
  return text;
}

}  // namespace

bool takes_escapes(const char* term) {
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

StatusText status_text(const Sounding& now, std::uint64_t played,
                       std::optional<std::uint64_t> total, std::size_t width, bool escapes) {
  // Never the last column: a terminal that wraps there would leave a copy of every redraw.
  const std::size_t room = width > 1 ? width - 1 : 0;
  const std::string time = time_text(played);
  const std::string whole_time = total ? time + " / " + time_text(*total) : time;
  // Everything here but the context is ASCII: a byte is a column.
  if (now.playing) {
    const std::string head = origin_text(now.origin) + "  ";
    const std::string tail = "  " + now.note + "  " + whole_time;
    if (head.size() + tail.size() < room) {
      if (const auto context = context_text(now, room - head.size() - tail.size(), escapes)) {
        return {head + context->bytes + tail, head.size() + context->columns + tail.size()};
      }
    }
    const std::string note = now.note + "  " + whole_time;
    if (note.size() <= room) return {note, note.size()};
  }
  if (whole_time.size() <= room) return {whole_time, whole_time.size()};
  if (time.size() <= room) return {time, time.size()};
  return {"", 0};
}

void StatusLine::show(const Sounding& now, std::uint64_t played, std::optional<std::uint64_t> total) {
  if (!enabled_) return;
  const StatusText text = status_text(now, played, total, terminal_width(), escapes_);
  if (text.bytes == drawn_) return;
  if (text.bytes.empty()) return clear();
  if (escapes_) {
    write("\r" + text.bytes + "\x1b[K");
  } else {
    // Blanks over what a longer line left; the next redraw starts at the line's start again.
    write("\r" + text.bytes + std::string(drawn_columns_ > text.columns ? drawn_columns_ - text.columns : 0, ' '));
  }
  drawn_ = text.bytes;
  drawn_columns_ = text.columns;
}

void StatusLine::clear() {
  if (!enabled_ || drawn_.empty()) return;
  write(escapes_ ? std::string("\r\x1b[K") : "\r" + std::string(drawn_columns_, ' ') + "\r");
  drawn_.clear();
  drawn_columns_ = 0;
}

void StatusLine::write(std::string_view bytes) {
  // A status line that cannot be written is no reason to stop the music.
  (void)common::write_all(STDERR_FILENO, bytes);
}

void StatusHost::wait(const platform::WaitFor& what) {
  platform::WaitFor capped = what;
  const std::uint64_t due = next_redraw_;
  capped.deadline = what.deadline ? std::min(*what.deadline, due) : due;
  inner().wait(capped);
  const std::uint64_t at = inner().now();
  if (at >= next_redraw_) next_redraw_ = at + redraw_periods;
  redraw_();
}

}  // namespace speaker
