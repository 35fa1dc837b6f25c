#include "speaker/status_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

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

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `count` characters of `text` (whole UTF-8 sequences).
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if (!is_continuation(text[i]) && seen++ == count) break;
  }
  return text.substr(0, i);
}
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += !is_continuation(c);
  return n;
}

}  // namespace

void StatusLine::show(const Sounding& now, std::uint64_t played, std::optional<std::uint64_t> total) {
  if (!enabled_) return;
  const std::size_t width = terminal_width();
  const std::size_t room = width > 1 ? width - 1 : 0;
  std::string tail = "  " + time_text(played);
  if (total) tail += " / " + time_text(*total);
  std::string head;
  std::string line;
  if (now.playing) {
    head = origin_text(now.origin) + "  ";
    tail = "  " + now.note + tail;
  }
  std::size_t used = characters(head) + characters(tail);
  line = head;
  if (now.playing && used < room) {
    // The command stands out in reverse video; its surroundings are cut to what fits.
    const std::string_view context = now.context;
    const std::string_view before = context.substr(0, now.mark_start);
    const std::string_view mark = context.substr(now.mark_start, now.mark_end - now.mark_start);
    const std::string_view after = context.substr(now.mark_end);
    std::size_t left = room - used;
    const std::string_view shown_mark = first_characters(mark, left);
    left -= characters(shown_mark);
    const std::size_t keep_before = std::min(characters(before), left / 2);
    std::string_view shown_before = before;
    while (characters(shown_before) > keep_before) {
      shown_before.remove_prefix(1);
      while (!shown_before.empty() && is_continuation(shown_before.front())) shown_before.remove_prefix(1);
    }
    left -= characters(shown_before);
    const std::string_view shown_after = first_characters(after, left);
    line += std::string(shown_before) + "\x1b[7m" + std::string(shown_mark) + "\x1b[27m" +
            std::string(shown_after);
    used += characters(shown_before) + characters(shown_mark) + characters(shown_after);
  }
  if (used <= room) {
    line += tail;
  } else {
    line = std::string(first_characters(line + tail, room));
  }
  if (line == drawn_) return;
  drawn_ = line;
  write("\r" + line + "\x1b[K");
}

void StatusLine::clear() {
  if (!enabled_ || drawn_.empty()) return;
  drawn_.clear();
  write("\r\x1b[K");
}

void StatusLine::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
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
