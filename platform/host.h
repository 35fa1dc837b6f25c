// The one interface through which the services reach the outside world: what stands in
// for the PC's text screen, keyboard, timer and speaker. A host is a display plus a
// keyboard plus a playback clock; the headless host fakes all three on a virtual clock,
// the terminal and window hosts use real devices.
//
// Threads: every member of Host is called from the program's only thread. The
// PlaybackClock installed with attach_playback is called from whatever renders the sound
// (the audio callback, the exporter), never from the program's thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// ---- time -------------------------------------------------------------------------------

/// The timer's input clock; every time in the system is a count of its periods.
inline constexpr std::uint64_t timer_hz = 1'193'180;
/// One playback tick: timer channel 0 at divisor 2,048 while music plays.
inline constexpr std::uint64_t playback_tick_periods = 2'048;
/// One clock tick: the standard timer rate, divisor 65,536 (about 18.2 per second).
inline constexpr std::uint64_t clock_tick_periods = 65'536;

/// Exact period of audio sample `n` at `rate_hz`, rounded down (n * 1193180 / rate).
constexpr std::uint64_t sample_period(std::uint64_t n, std::uint64_t rate_hz) {
  return n / rate_hz * timer_hz + (n % rate_hz) * timer_hz / rate_hz;
}

// ---- screen -----------------------------------------------------------------------------

inline constexpr int screen_rows = 25;
inline constexpr int screen_columns = 80;

/// One character cell: a code-page-437 code and a PC text attribute
/// (blink << 7 | background << 4 | foreground).
struct Cell {
  std::uint8_t code = 32;
  std::uint8_t attribute = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

/// How the display's text cursor looks. `as_found`: left as the display had it at start,
/// until the first operation that places the cursor.
enum class CursorLook : std::uint8_t { as_found, hidden, shown };

/// The whole visible screen, owned by the screen service. Rows and columns count from 1.
struct ScreenImage {
  std::array<Cell, screen_rows * screen_columns> cells{};
  int cursor_row = 1;     // 1..25
  int cursor_column = 1;  // 1..80, where the display shows the cursor (a pending wrap shows at 80)
  CursorLook cursor = CursorLook::as_found;

  Cell& at(int row, int column) { return cells[(row - 1) * screen_columns + (column - 1)]; }
  const Cell& at(int row, int column) const {
    return cells[(row - 1) * screen_columns + (column - 1)];
  }
  friend bool operator==(const ScreenImage&, const ScreenImage&) = default;
};

// ---- keyboard ---------------------------------------------------------------------------

/// One thing that happened on the keyboard, in the order it happened. Releases are not
/// reported; auto-repeat is reported as further keystrokes, as the PC keyboard does.
struct KeyEvent {
  enum class Kind : std::uint8_t {
    keystroke,    // a key went down and gave a keystroke for the keyboard queue
    modifier,     // Shift, Ctrl, Alt or a lock key went down alone: no keystroke
    other_down,   // some other key went down without giving a keystroke
    pause,        // the Pause key (or Ctrl with NumLock)
    print_echo,   // Ctrl with PrtSc
    ctrl_break,   // Ctrl with Break: leaves a keystroke that poll_key drops
  };
  Kind kind = Kind::keystroke;
  std::uint8_t character = 0;  // keystroke: character code, 0 for an extended key
  std::uint8_t scan = 0;       // keystroke: PC scan code (0 where the host cannot know it)
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// ---- speaker ----------------------------------------------------------------------------

/// What one playback tick did: the speaker as it leaves it, and what changed, for traces.
// The entry_ fields are the tone queue's account of the entry that starts on this tick, for
// the recorders (trace, MIDI, piano roll); the tempo is one of them. They ride the tick
// because the tick is where an entry starts, on whatever thread runs the clock (the audio
// callback, the headless loop, the page's replay): a channel of their own beside the host
// contract would have to be kept in step with the ticks and matched to them.
struct TickOutput {
  bool speaker_on = false;     // the speaker gate (port 61h bits 0 and 1)
  std::uint16_t divisor = 0;   // timer channel 2 count while on
  bool entry_started = false;  // an entry began to sound this tick
  bool entry_is_note = false;  // ... and it was a note (else a gap)
  std::uint16_t entry_length = 0;
  /// The MusicString tempo the entry was queued at (quarter notes a minute); 0 for one
  /// that no tempo governs (sound_tone's).
  std::uint8_t entry_tempo = 0;
  bool switched_off = false;   // the speaker switched off this tick
};

/// The playback clock's handler, installed by the tone queue. Whoever renders the sound
/// calls it at every playback-tick boundary (period k * 2048, k = 1, 2, ...), playing or not,
/// in order and never concurrently with itself. It must not lock, allocate, block or log.
class PlaybackClock {
 public:
  /// Runs playback tick `tick` (the boundary at period tick * 2048) and updates `out`.
  virtual void playback_tick(std::uint64_t tick, TickOutput& out) noexcept = 0;

 protected:
  ~PlaybackClock() = default;
};

// ---- the host ---------------------------------------------------------------------------

/// Thrown by a host from any call to end the run in order (a signal, the window closed,
/// input gone, a headless script that ran out). The program frame catches it, runs the
/// end actions and exits with `exit_status`; `reason` goes to stderr once the screen is back.
class RunStopped : public std::runtime_error {
 public:
  RunStopped(int exit_status, const std::string& reason)
      : std::runtime_error(reason), exit_status_(exit_status) {}
  int exit_status() const { return exit_status_; }

 private:
  int exit_status_;
};

/// A host cannot serve here (not a terminal, no display, no sound device, a file that cannot
/// be written): raised before anything is drawn; the launcher prints `what()` as one line.
class SetupFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// What a wait ends on; the wait returns as soon as any requested condition holds (it may
/// return earlier: callers re-check their own condition and wait again).
// Every member has an initializer, so that a designated initializer names only what it sets.
struct WaitFor {
  bool key_event = false;  // next_key_event() has something
  bool tick = false;       // the playback clock has run at least one more tick than at the call
  std::optional<std::uint64_t> deadline{};  // now() has reached this period
};

/// The first playback tick boundary after period `now`.
constexpr std::uint64_t next_tick_boundary(std::uint64_t now) {
  return (now / playback_tick_periods + 1) * playback_tick_periods;
}

/// The period by which a wait for `what`, begun at `now`, is over whatever else happens:
/// its deadline or, when it waits for a tick, the next tick boundary, whichever comes first.
/// Nothing when it waits for a key alone.
constexpr std::optional<std::uint64_t> wait_end(const WaitFor& what, std::uint64_t now) {
  std::optional<std::uint64_t> end = what.deadline;
  if (what.tick) {
    const std::uint64_t next = next_tick_boundary(now);
    if (!end || next < *end) end = next;
  }
  return end;
}

class Host {
 public:
  virtual ~Host() = default;

  /// Periods of the timer clock since the host started, on the playback clock.
  virtual std::uint64_t now() = 0;

  /// Blocks (or, headless, advances virtual time) until one of the conditions holds.
  /// Everything presented so far is on the display before it blocks.
  virtual void wait(const WaitFor& what) = 0;

  /// What the display shows when the program starts: its cells and cursor.
  virtual ScreenImage initial_screen() = 0;

  /// The screen changed. `image` is the screen service's own record and stays valid and at
  /// the same address for the whole run, so a host may keep the reference and draw from it.
  virtual void present(const ScreenImage& image) = 0;

  /// The oldest keyboard event not yet taken, or nothing; never waits.
  virtual std::optional<KeyEvent> next_key_event() = 0;

  /// Plain console output for the error report, at the cursor, not through the cells.
  virtual void write_console(std::string_view bytes) = 0;

  /// Empty, or why console output meant for standard output could not be written there
  /// (full, closed, a broken pipe): the launcher says so once the screen is back.
  virtual std::string console_failure() const { return {}; }

  /// True when standard input or output is redirected: the closing prompt is left out.
  virtual bool console_redirected() = 0;

  /// Installs the playback clock's handler (nullptr removes it). On return from removal
  /// the old handler is no longer running and will not be called again. A sound device
  /// first runs it through its next tick, so that a stop_sound just made is heard ending
  /// the note there (the silent sink has nothing to be heard; the headless host, whose
  /// clock runs only in wait, records that switch-off at the next tick instead).
  virtual void attach_playback(PlaybackClock* clock) = 0;

  /// How many playback ticks beyond the next one the clock may run before the program can
  /// see them: 0 for a clock that ticks one tick at a time, more for a sound device that
  /// runs a buffer's ticks in one callback. A program that waits for an entry to have one
  /// tick left must queue this many ticks sooner, or the queue runs dry inside a buffer.
  virtual std::uint32_t playback_lead_ticks() const { return 0; }

  /// Ends the run in order (throws RunStopped) when a signal has asked for it; otherwise
  /// returns at once, never waiting. Work that can run long without a wait (one call of
  /// music that queues nothing, lines that are all skipped) asks here every so often.
  virtual void check_ending() {}

  /// A descriptor that turns readable when check_ending() may have something to say (a
  /// signal came), for a front end that waits in poll(2) on input of its own; -1: none.
  /// check_ending() empties it.
  virtual int ending_fd() const { return -1; }
};

/// A host that passes every call on to `inner`. A wrapper derives from it and overrides only
/// what it changes, so no call (a playback lead, a console failure) is lost on the way.
class ForwardingHost : public Host {
 public:
  explicit ForwardingHost(Host& inner) : inner_(inner) {}

  std::uint64_t now() override { return inner_.now(); }
  void wait(const WaitFor& what) override { inner_.wait(what); }
  ScreenImage initial_screen() override { return inner_.initial_screen(); }
  void present(const ScreenImage& image) override { inner_.present(image); }
  std::optional<KeyEvent> next_key_event() override { return inner_.next_key_event(); }
  void write_console(std::string_view bytes) override { inner_.write_console(bytes); }
  std::string console_failure() const override { return inner_.console_failure(); }
  bool console_redirected() override { return inner_.console_redirected(); }
  void attach_playback(PlaybackClock* clock) override { inner_.attach_playback(clock); }
  std::uint32_t playback_lead_ticks() const override { return inner_.playback_lead_ticks(); }
  void check_ending() override { inner_.check_ending(); }
  int ending_fd() const override { return inner_.ending_fd(); }

 protected:
  Host& inner() const { return inner_; }

 private:
  Host& inner_;
};

}  // namespace platform
