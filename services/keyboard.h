// The keyboard: the platform's keyboard queue as poll_key sees it, the timed wait for a
// key, and (in the waltz players) the keyboard watch behind check_events.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/host.h"
#include "services/program_end.h"

namespace services {

class Keyboard {
 public:
  /// `watch` installs the keyboard watch of the waltz players (Pause hold, Ctrl+PrtSc);
  /// without it check_events does nothing.
  Keyboard(platform::Host& host, bool watch);

  /// The oldest waiting keystroke as a key text: "", one character, or NUL and a scan code
  /// from the extended-key list (other extended keystrokes are dropped). Never waits.
  std::string poll_key(const CallSite& site = CallSite::current());

  /// Returns at the first key going down after the call, or after N clock ticks
  /// (N = 18 * seconds + rounded fifth; no limit for 0, negatives and 131072 and above).
  /// Nothing is consumed; a keystroke already waiting does not end the wait.
  void wait_key_or_timeout(std::int32_t seconds, const CallSite& site = CallSite::current());

  /// Takes the keyboard events noted since the last call; holds while Pause is in force.
  void check_events(const CallSite& site = CallSite::current());

  /// Drops every keystroke typed ahead (the closing prompt does this before its wait).
  void discard_typed_ahead();
  /// Waits for one keystroke and takes it (the closing prompt's key).
  void await_any_key();

  /// Tells the keyboard whether the tone queue is sounding. An empty poll that comes with
  /// no time passed since the last one then lets the host sleep until the next key or
  /// playback tick, so a program polling in a loop does not spin. Without a probe, the
  /// sound counts as stopped.
  void set_playing_probe(std::function<bool()> probe) { playing_ = std::move(probe); }

  /// The echo of screen output to the printer, switched by Ctrl+PrtSc under the watch.
  bool printer_echo() const { return printer_echo_; }
  /// Whether the keyboard watch is installed (the waltz players).
  bool watching() const { return watch_; }

  /// Keystrokes the keyboard queue holds, as the PC's BIOS buffer does; more are dropped.
  static constexpr std::size_t queue_capacity = 15;

 private:
  /// Moves the host's pending events through the watch into the keyboard queue.
  /// Returns the number of keys that went down.
  int pump();
  /// One event through the watch: into the queue, into the hold, or dropped.
  void take(const platform::KeyEvent& event);

  platform::Host& host_;
  bool watch_;
  enum class Hold : std::uint8_t { none, noted, held } hold_ = Hold::none;
  bool printer_echo_ = false;
  std::deque<platform::KeyEvent> queue_;  // keystrokes waiting, oldest first
  std::uint64_t last_empty_poll_ = UINT64_MAX;  // host.now() of the last empty poll_key
  std::function<bool()> playing_;
};

}  // namespace services
