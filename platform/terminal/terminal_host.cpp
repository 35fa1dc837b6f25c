// The terminal host itself: taking the terminal over and handing it back, waits on keys,
// signals and the sound clock, and the screen drawn through the renderer. Its set-up pieces,
// the crash guard and the keys terminfo names have files of their own beside it.
#include "platform/terminal/terminal_host.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/write_all.h"
#include "platform/error_text.h"
#include "platform/signals.h"
#include "platform/standard_output.h"
#include "platform/terminal/crash_guard.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/screen_renderer.h"
#include "platform/terminal/terminal_setup.h"
#include "platform/terminal/terminfo.h"
#include "platform/terminal/terminfo_keys.h"

namespace platform::terminal {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int needed_rows = screen_rows, needed_columns = screen_columns;
// More keystrokes than this waiting unread are dropped, as a full PC keyboard buffer does.
constexpr std::size_t key_queue_limit = 64;
// How long after the sound output's own estimate a clock wait wakes up.
constexpr std::chrono::microseconds clock_margin{150};

class TerminalHost final : public Host {
 public:
  /// Throws SetupFailed, with nothing of the terminal changed, when a descriptor or the
  /// terminal's modes cannot be had.
  TerminalHost(std::unique_ptr<audio::AudioOutput> audio, Descriptor tty, TerminfoEntry entry,
               Size size)
      : audio_(std::move(audio)),
        tty_owner_(std::move(tty)),
        entry_(std::move(entry)),
        tty_(tty_owner_.get()),
        size_(size),
        renderer_(read_capabilities()),
        decoder_(terminfo_keys()),
        delay_(escape_delay()),
        stdout_redirected_(!::isatty(STDOUT_FILENO)),
        console_redirected_(stdout_redirected_ || !::isatty(STDIN_FILENO)),
        signals_(watch_signals()) {
    const std::string plain = terminfo::text("sgr0");
    const std::string shown = terminfo::text("cnorm");
    restore_ = plain + shown;
    renderer_.set_terminal_size(size_.rows, size_.columns);
    if (::tcgetattr(tty_, &saved_modes_) != 0) {
      throw SetupFailed(with_reason("cannot read the terminal's modes"));
    }
    epoll_owner_ = Descriptor(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll_owner_) throw SetupFailed(with_reason("cannot watch the terminal for keys"));
    epoll_ = epoll_owner_.get();
    for (int fd : {signals_->fd(), tty_}) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = fd;
      if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
        throw SetupFailed(with_reason("cannot watch the terminal for keys"));
      }
    }
    // Nothing below can fail: the terminal is changed only once the host surely runs.
    enter_raw_mode();
    crash_guard::arm(tty_, saved_modes_, restore_);
  }

  ~TerminalHost() override {
    // The screen service may be gone by now: only what present() already worked out is sent.
    if (!console_used_ && (too_small_ || stopped_by_signal_)) out_ += fresh_line();
    out_ += restore_;
    write_out(false);
    ::tcsetattr(tty_, TCSADRAIN, &saved_modes_);
    crash_guard::disarm();
    // The descriptors and the terminfo entry go with their owners, after the report below
    // has been written.
    if (!console_text_.empty()) {
      // The report once more where it outlives the screen: the scrollback and any log.
      const std::string report = first_report_line(console_text_);
      if (!report.empty()) {
        [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, report.data(), report.size());
      }
    }
  }

  std::uint64_t now() override {
    check_signals();
    return audio_->now();
  }

  // How long the next wait on the terminal may block: until the playback clock reaches
  // `target` and until a held-back escape expires, whichever comes first; nothing when
  // neither is due (only input or a signal ends it).
  std::optional<std::chrono::nanoseconds> next_timeout(const std::optional<std::uint64_t>& target) const {
    std::optional<std::chrono::nanoseconds> timeout;
    if (target) {
      auto left = audio_->time_until(*target);
      // The clock may lag its own estimate; look again soon rather than spin.
      if (left <= std::chrono::nanoseconds::zero()) left = std::chrono::milliseconds(1);
      // Waking just after the clock has moved, not just before, saves a second wake-up.
      timeout = left + clock_margin;
    }
    if (decoder_.pending()) {
      const auto left = std::max<std::chrono::nanoseconds>(
          escape_since_ + delay_ - Clock::now(), std::chrono::nanoseconds::zero());
      timeout = timeout ? std::min(*timeout, left) : left;
    }
    return timeout;
  }

  void wait(const WaitFor& what) override {
    check_signals();
    flush();
    // Input waiting in the terminal makes the poll below return at once.
    input_known_empty_ = false;
    if (what.key_event && !events_.empty()) return;
    const std::optional<std::uint64_t> target = wait_end(what, audio_->now());
    for (;;) {
      if (target && audio_->now() >= *target) return;
      if (!target && input_gone_ && !decoder_.pending()) {
        // Waiting only for a key that can never come.
        throw RunStopped(128 + SIGHUP, "the terminal's input has ended");
      }
      const std::optional<std::chrono::nanoseconds> timeout = next_timeout(target);
      struct timespec ts {};
      if (timeout) {
        ts.tv_sec = static_cast<time_t>(timeout->count() / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(timeout->count() % 1'000'000'000);
      }
      // One epoll set made at the start: a wake-up costs less than polling both anew, and
      // a playing program wakes at every playback tick.
      epoll_event events[2];
      int ready = ::epoll_pwait2(epoll_, events, 2, timeout ? &ts : nullptr, nullptr);
      if (ready < 0 && errno == ENOSYS) {
        // Kernels before 5.11: whole milliseconds, rounded up.
        const int ms = timeout ? static_cast<int>((timeout->count() + 999'999) / 1'000'000) : -1;
        ready = ::epoll_wait(epoll_, events, 2, ms);
      }
      if (ready < 0 && errno != EINTR) {
        throw RunStopped(128 + SIGHUP, "cannot wait on the terminal: " + error_text(errno));
      }
      bool signalled = false, typed = false;
      for (int i = 0; i < ready; ++i) {
        if (events[i].data.fd == tty_) typed = true;
        else signalled = true;
      }
      if (signalled) signals_->drain();
      check_signals();
      if (typed) {
        read_input();
      } else if (!input_gone_) {
        // Nothing was typed up to now: the next poll for a key need not ask again.
        input_known_empty_ = true;
      }
      expire_escape();
      if (what.key_event && !events_.empty()) return;
    }
  }

  ScreenImage initial_screen() override {
    // A terminal cannot be read back: the screen starts blank in 07h, the cursor at home
    // and as the terminal had it. The programs clear the screen before they draw.
    return ScreenImage{};
  }

  void present(const ScreenImage& image) override {
    image_ = &image;
    dirty_ = true;
    check_signals();
    // The changes are worked out now, while the image surely lives (the last present of a
    // run comes just before the screen service goes away); they are sent before the next
    // wait or poll, or at the end.
    render();
  }

  std::optional<KeyEvent> next_key_event() override {
    check_signals();
    flush();
    // Right after a wait that saw no input, one poll may skip the read; any later one reads,
    // so a loop that polls without waiting still sees every key.
    if (!input_known_empty_) read_input();
    input_known_empty_ = false;
    expire_escape();
    if (events_.empty()) return std::nullopt;
    KeyEvent key = events_.front();
    events_.pop_front();
    return key;
  }

  void write_console(std::string_view bytes) override {
    check_signals();
    if (stdout_redirected_) {
      std::string problem = write_standard_output(bytes);
      if (console_failure_.empty()) console_failure_ = std::move(problem);
      return;
    }
    if (!console_used_) {
      flush();
      out_ += restore_;
      console_used_ = true;
      renderer_.lose_position();
    }
    out_.append(bytes);
    write_out(true);
    console_text_.append(bytes);
  }

  bool console_redirected() override { return console_redirected_; }

  std::string console_failure() const override { return console_failure_; }

  void attach_playback(PlaybackClock* clock) override { audio_->attach(clock); }

  std::uint32_t playback_lead_ticks() const override { return audio_->lead_ticks(); }

  void check_ending() override {
    if (const int sig = signals_->ending_signal(); sig != 0 && !stop_reported_) {
      stop_reported_ = true;
      stopped_by_signal_ = true;
      throw RunStopped(128 + sig, ending_reason(sig));
    }
  }

 private:
  void enter_raw_mode() {
    struct termios raw = saved_modes_;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | PARMRK);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag = (raw.c_cflag & ~static_cast<tcflag_t>(CSIZE | PARENB)) | CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Keys typed ahead stay: they are the program's keyboard queue.
    ::tcsetattr(tty_, TCSADRAIN, &raw);
  }

  void leave_raw_mode() {
    render();
    out_ += restore_;
    write_out(false);
    ::tcsetattr(tty_, TCSADRAIN, &saved_modes_);
  }

  void check_signals() {
    if (const int sig = signals_->ending_signal(); sig != 0 && !stop_reported_) {
      stop_reported_ = true;
      stopped_by_signal_ = true;
      throw RunStopped(128 + sig, ending_reason(sig));
    }
    if (signals_->take_stop()) suspend();
    if (signals_->take_continue()) resume();
    if (signals_->take_resize()) resized();
  }

  void suspend() {
    // Ctrl+Z in raw mode is a key; this is a stop sent from outside. Hand the terminal back,
    // really stop, and take it again when continued.
    leave_raw_mode();
    stop_process();
    signals_->take_stop();
    signals_->take_continue();
    resume();
  }

  void resume() {
    // Whatever ran meanwhile may have changed the modes, the size and the screen.
    enter_raw_mode();
    resized();
    renderer_.invalidate();
    dirty_ = true;
    if (!console_used_) flush();
  }

  void resized() {
    const Size now = terminal_size(tty_);
    const bool changed = now.rows != size_.rows || now.columns != size_.columns;
    size_ = now;
    renderer_.set_terminal_size(size_.rows, size_.columns);
    if (console_used_) return;
    if (size_.rows < needed_rows || size_.columns < needed_columns) {
      too_small_ = true;
      std::string notice = "Terminal too small: " + std::to_string(needed_columns) + "x" +
                           std::to_string(needed_rows) + " needed, now " + size_text(size_) +
                           " (the music plays on)";
      out_ += restore_;
      out_ += terminfo::text("clear").empty() ? "\x1b[H\x1b[2J" : terminfo::text("clear");
      out_ += fitted(notice, size_);
      write_out(true);
      renderer_.invalidate();
      return;
    }
    if (too_small_ || changed) {
      too_small_ = false;
      renderer_.invalidate();
      dirty_ = true;
      flush();
    }
  }

  void render() {
    if (dirty_ && image_ != nullptr && !console_used_ && !too_small_) {
      renderer_.render(*image_, out_);
      cursor_row_ = image_->cursor_row;
      dirty_ = false;
    }
  }

  // Where the line saying why the run ended is to start: the next line after the program's
  // cursor (or after the too-small notice), so that it never joins what the screen shows.
  std::string fresh_line() const {
    // The notice ends where its last line does: the shell's next line must not join it.
    if (too_small_) return "\r\n";
    return terminfo::format(terminfo::text("cup"), cursor_row_ - 1, 0) + "\r\n";
  }

  void flush() {
    render();
    write_out(true);
  }

  void read_input() {
    if (input_gone_) return;
    char buffer[1024];
    for (;;) {
      const ssize_t n = ::read(tty_, buffer, sizeof buffer);
      if (n > 0) {
        const bool was_pending = decoder_.pending();
        std::deque<KeyEvent> decoded;
        decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), decoded);
        queue(decoded);
        if (decoder_.pending() && (!was_pending || !decoded.empty())) escape_since_ = Clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // End of input or a terminal that went away: no key will come again.
      input_gone_ = true;
      ::epoll_ctl(epoll_, EPOLL_CTL_DEL, tty_, nullptr);
      std::deque<KeyEvent> rest;
      decoder_.expire(rest);
      queue(rest);
      throw RunStopped(128 + SIGHUP, "the terminal's input has ended");
    }
  }

  void expire_escape() {
    if (decoder_.pending() && Clock::now() >= escape_since_ + delay_) {
      std::deque<KeyEvent> decoded;
      decoder_.expire(decoded);
      queue(decoded);
    }
  }

  void queue(const std::deque<KeyEvent>& keys) {
    for (const KeyEvent& key : keys) {
      if (events_.size() < key_queue_limit) events_.push_back(key);
    }
  }

  void write_out(bool report_failure) {
    const std::string_view data = out_;
    const bool ok = write_fd(tty_, data);
    out_.clear();
    if (!ok && report_failure && !stop_reported_) {
      stop_reported_ = true;
      throw RunStopped(128 + SIGHUP, "the terminal has gone away");
    }
  }

  bool write_fd(int fd, std::string_view data) {
    // A slow terminal is waited for, but not past an ending signal.
    return common::write_all(fd, data, {.wake_fd = signals_->fd(), .on_wake = [this] {
                               // The flags stay for check_signals; only the wake-up bytes go.
                               signals_->drain();
                               return signals_->ending_signal() != 0
                                          ? common::AfterWake::give_up
                                          : common::AfterWake::write_on;
                             }})
        .ok();
  }

  /// The first line of text the frame wrote to the console: the error report.
  static std::string first_report_line(const std::string& text) {
    std::size_t start = text.find_first_not_of("\r\n");
    if (start == std::string::npos) return {};
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    return text.substr(start, end - start) + "\n";
  }

  static std::unique_ptr<SignalWatch> watch_signals() {
    try {
      return std::make_unique<SignalWatch>(true);
    } catch (const std::runtime_error& e) {
      throw SetupFailed(std::string(e.what()) + "; " + alternatives);
    }
  }

  std::unique_ptr<audio::AudioOutput> audio_;
  Descriptor tty_owner_;
  TerminfoEntry entry_;
  int tty_;
  Descriptor epoll_owner_;
  int epoll_ = -1;
  Size size_;
  ScreenRenderer renderer_;
  KeyDecoder decoder_;
  std::chrono::milliseconds delay_;
  bool stdout_redirected_;
  bool console_redirected_;
  struct termios saved_modes_ {};
  std::string restore_;  // attributes off, cursor shown
  const ScreenImage* image_ = nullptr;
  bool dirty_ = false;
  bool too_small_ = false;
  bool console_used_ = false;
  bool input_gone_ = false;
  bool stop_reported_ = false;
  bool stopped_by_signal_ = false;
  int cursor_row_ = 1;  // the program's cursor row as last drawn
  bool input_known_empty_ = false;
  std::string out_;
  std::string console_text_;
  std::string console_failure_;  // the first failed write of the report to standard output
  std::deque<KeyEvent> events_;
  Clock::time_point escape_since_{};
  std::unique_ptr<SignalWatch> signals_;
};

}  // namespace

std::unique_ptr<Host> open_terminal_host(std::unique_ptr<audio::AudioOutput> audio) {
  // Every check comes before the terminal is touched: a refusal leaves it as it was.
  Descriptor tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!tty) {
    throw SetupFailed(with_reason("no terminal to draw on"));
  }
  auto refuse = [](const std::string& why) { throw SetupFailed(why + "; " + alternatives); };
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') refuse("TERM is not set, so the terminal type is unknown");
  if (std::string(term) == "dumb") refuse("the terminal type \"dumb\" cannot place text");
  TerminfoEntry entry;
  if (std::string problem = entry.load(term, tty.get()); !problem.empty()) refuse(problem);
  if (terminfo::text("cup").empty()) {
    refuse(std::string("the terminal type \"") + term + "\" cannot place text");
  }
  if (const std::string problem = locale_problem(); !problem.empty()) refuse(problem);
  const Size size = terminal_size(tty.get());
  if (size.rows < needed_rows || size.columns < needed_columns) {
    refuse("the terminal is " + size_text(size) + ", too small: " + std::to_string(needed_columns) +
           "x" + std::to_string(needed_rows) + " or more is needed");
  }
  if (!audio) refuse("no sound output was given");
  return std::make_unique<TerminalHost>(std::move(audio), std::move(tty), std::move(entry), size);
}

}  // namespace platform::terminal
