#include "services/keyboard.h"

#include <optional>

namespace services {

namespace {

using platform::KeyEvent;

constexpr std::uint8_t insert_scan = 82;
constexpr std::uint8_t ctrl_print_screen_scan = 114;
/// Grey keys of the enhanced keyboard carry this character code with the keypad's scan code.
constexpr std::uint8_t enhanced_prefix = 0xE0;
constexpr std::int32_t longest_timed_wait_seconds = 131071;

/// Scan codes of the extended keystrokes that poll_key passes on.
bool is_reported_extended(std::uint8_t scan) {
  switch (scan) {
    case 3:   // Ctrl+2
    case 15:  // Shift+Tab
    case 71: case 72: case 73: case 75: case 77:  // Home, Up, PgUp, Left, Right
    case 79: case 80: case 81: case 82: case 83:  // End, Down, PgDn, Ins, Del
      return true;
    default:
      break;
  }
  return (scan >= 16 && scan <= 25) ||   // Alt with Q..P
         (scan >= 30 && scan <= 38) ||   // Alt with A..L
         (scan >= 44 && scan <= 50) ||   // Alt with Z..M
         (scan >= 59 && scan <= 68) ||   // F1..F10
         (scan >= 84 && scan <= 113) ||  // F1..F10 with Shift, Ctrl or Alt
         (scan >= 114 && scan <= 140);   // Ctrl+PrtSc.., Alt+1..=, Ctrl+PgUp, F11, F12 and kin
}

/// The key text of one keystroke; empty for one that poll_key drops.
std::string key_text(const KeyEvent& key) {
  const bool extended =
      key.character == 0 || (key.character == enhanced_prefix && key.scan != 0);
  if (!extended) return std::string(1, static_cast<char>(key.character));
  if (!is_reported_extended(key.scan)) return {};
  return std::string{'\0', static_cast<char>(key.scan)};
}

platform::WaitFor key_or(bool tick, std::optional<std::uint64_t> deadline) {
  platform::WaitFor what;
  what.key_event = true;
  what.tick = tick;
  what.deadline = deadline;
  return what;
}

}  // namespace

Keyboard::Keyboard(platform::Host& host, bool watch) : host_(host), watch_(watch) {}

int Keyboard::pump() {
  int downs = 0;
  while (const std::optional<KeyEvent> event = host_.next_key_event()) {
    ++downs;
    take(*event);
  }
  return downs;
}

void Keyboard::take(const KeyEvent& event) {
  using Kind = KeyEvent::Kind;
  if (watch_ && hold_ != Hold::none) {
    // Pause is in force: modifiers and Ins do not end it and a second Pause is swallowed;
    // any other key ends it and is swallowed with it.
    if (event.kind == Kind::modifier || event.kind == Kind::pause) return;
    if (event.kind == Kind::keystroke && event.scan == insert_scan) {
      if (queue_.size() < queue_capacity) queue_.push_back(event);
      return;
    }
    hold_ = Hold::none;
    return;
  }
  switch (event.kind) {
    case Kind::keystroke:
      if (queue_.size() < queue_capacity) queue_.push_back(event);
      break;
    case Kind::pause:
      if (watch_) hold_ = Hold::noted;
      break;
    case Kind::print_echo:
      // No printer here: the switch is kept so the watch behaves the same, nothing more.
      // Without the watch nobody takes the combination, and it is the keystroke it makes.
      if (watch_) {
        printer_echo_ = !printer_echo_;
      } else if (queue_.size() < queue_capacity) {
        queue_.push_back(KeyEvent{Kind::keystroke, 0, ctrl_print_screen_scan});
      }
      break;
    case Kind::ctrl_break:  // its empty keystroke would be dropped by poll_key anyway
    case Kind::modifier:
    case Kind::other_down:
      break;
  }
}

std::string Keyboard::poll_key(const CallSite&) {
  pump();
  while (!queue_.empty()) {
    const KeyEvent key = queue_.front();
    queue_.pop_front();
    std::string text = key_text(key);
    if (!text.empty()) {
      last_empty_poll_ = UINT64_MAX;
      return text;
    }
  }
  // A poll loop that finds nothing twice at the same moment would only spin: let the host
  // sleep until something can have changed. Time moves on in between, so a poll still
  // never waits for a key.
  if (host_.now() == last_empty_poll_) {
    host_.wait(key_or(playing_ && playing_(), std::nullopt));
  }
  last_empty_poll_ = host_.now();
  return {};
}

void Keyboard::wait_key_or_timeout(std::int32_t seconds, const CallSite&) {
  pump();  // what was typed before the call does not end the wait
  std::optional<std::uint64_t> deadline;
  if (seconds >= 1 && seconds <= longest_timed_wait_seconds) {
    const auto s = static_cast<std::uint64_t>(seconds);
    const std::uint64_t ticks = 18 * s + s / 5 + (s % 5 >= 3 ? 1 : 0);
    deadline = (host_.now() / platform::clock_tick_periods + ticks) * platform::clock_tick_periods;
  }
  while (!deadline || host_.now() < *deadline) {
    host_.wait(key_or(false, deadline));
    if (pump() > 0) return;
  }
}

void Keyboard::check_events(const CallSite&) {
  if (!watch_) return;
  pump();
  while (hold_ != Hold::none) {
    hold_ = Hold::held;
    host_.wait(key_or(false, std::nullopt));
    pump();
  }
}

void Keyboard::discard_typed_ahead() {
  pump();
  queue_.clear();
}

void Keyboard::await_any_key() {
  while (true) {
    pump();
    if (!queue_.empty()) {
      queue_.pop_front();
      return;
    }
    host_.wait(key_or(false, std::nullopt));
  }
}

}  // namespace services
