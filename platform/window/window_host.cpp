// The window host, built as the window module (window_module.h): only a run that opens a
// window loads SDL, Xlib and the libraries behind them.
#include "platform/window/window_host.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/font.h"
#include "platform/display/raster.h"
#include "platform/display/shown_screen.h"
#include "platform/keys/keymap.h"
#include "platform/signals.h"
#include "platform/standard_output.h"
#include "platform/window/display_watch.h"
#include "platform/window/window_module.h"

namespace platform::window {
namespace {

using display::BlinkPhase;
using display::PcFont;
using display::Placement;
using display::ShownScreen;
using display::blank_screen;
using display::blink_phase;
using display::draw_screen;
using display::load_pc_font;
using display::looks_the_same;
using display::next_blink_change;
using display::place_screen;
using display::screen_height;
using display::screen_width;

constexpr int cell_width = 8;
constexpr int pixels_wide = screen_width(cell_width);
constexpr int pixels_high = screen_height;
constexpr int window_closed_status = 128 + SIGTERM;
constexpr int display_lost_status = 5;
// Longest sleep in one go: a signal does not wake SDL's wait, so this bounds how late it
// is noticed.
constexpr std::chrono::milliseconds longest_sleep{100};
// One VGA frame (70.086 Hz).
constexpr std::chrono::microseconds frame_interval{14'268};

// SDL's scancodes are the USB HID usages the shared key table is numbered by.
static_assert(SDL_SCANCODE_A == static_cast<int>(keys::KeyPosition::a));
static_assert(SDL_SCANCODE_F6 == static_cast<int>(keys::KeyPosition::f6));
static_assert(SDL_SCANCODE_KP_PERIOD == static_cast<int>(keys::KeyPosition::kp_period));
static_assert(SDL_SCANCODE_APPLICATION == static_cast<int>(keys::KeyPosition::application));
static_assert(SDL_SCANCODE_LCTRL == static_cast<int>(keys::KeyPosition::lctrl));
static_assert(SDL_SCANCODE_RGUI == static_cast<int>(keys::KeyPosition::rgui));
static_assert(SDL_NUM_SCANCODES == keys::key_position_count);

keys::KeyPosition position(SDL_Scancode code) { return static_cast<keys::KeyPosition>(code); }

// Whether WAYLAND_DISPLAY names a socket that is there (relative names are in
// XDG_RUNTIME_DIR, as the Wayland library looks for them).
bool wayland_socket_present() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland == nullptr || *wayland == '\0') return false;
  std::filesystem::path socket(wayland);
  if (socket.is_relative()) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    socket = std::filesystem::path(runtime) / socket;
  }
  std::error_code error;
  return std::filesystem::is_socket(socket, error);
}

bool display_present() {
  const char* x11 = std::getenv("DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || wayland_socket_present();
}

// Whether a window manager runs on the X display: it names its check window on the root.
bool window_manager_running(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, left = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                        XA_WINDOW, &type, &format, &items, &left, &data) == Success &&
                     type == XA_WINDOW && items == 1;
  if (data != nullptr) XFree(data);
  return found;
}

// Counts the playback ticks as they run, so a wait can end on the next one, and passes
// them on to the tone queue's handler.
class TickCounter final : public PlaybackClock {
 public:
  void playback_tick(std::uint64_t tick, TickOutput& out) noexcept override {
    if (PlaybackClock* clock = inner_.load(std::memory_order_acquire)) clock->playback_tick(tick, out);
    ticks_.fetch_add(1, std::memory_order_release);
  }
  // Only while detached from the output.
  void set_inner(PlaybackClock* clock) { inner_.store(clock, std::memory_order_release); }
  std::uint64_t ticks() const { return ticks_.load(std::memory_order_acquire); }

 private:
  std::atomic<PlaybackClock*> inner_{nullptr};
  std::atomic<std::uint64_t> ticks_{0};
};

// Brings SDL's video up and down with the host, whatever else of SDL the process uses.
class VideoSubsystem {
 public:
  VideoSubsystem() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const std::string x11 = environment("DISPLAY");
    const bool wayland = wayland_socket_present();
    // Only what is there is tried, and nothing else: SDL would try Wayland without its
    // socket too (the Wayland library's complaint about XDG_RUNTIME_DIR then stands before
    // our line) and end up in an offscreen driver nobody sees. SDL_VIDEODRIVER, when the
    // user sets it, still decides.
    const bool chosen_by_user = !environment("SDL_VIDEODRIVER").empty();
    if (!chosen_by_user) {
      SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland && !x11.empty() ? "x11,wayland" : wayland ? "wayland" : "x11");
    }
    hold_refusals();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      if (chosen_by_user) {
        throw SetupFailed("cannot open a window with SDL_VIDEODRIVER=" + environment("SDL_VIDEODRIVER") +
                          ": " + SDL_GetError());
      }
      std::string tried;
      if (!x11.empty()) tried = "no X server answers at DISPLAY=" + x11;
      if (wayland) {
        tried += (tried.empty() ? "" : " and ") + std::string("the Wayland compositor at WAYLAND_DISPLAY=") +
                 environment("WAYLAND_DISPLAY") + " does not answer";
      } else if (environment("WAYLAND_DISPLAY").empty()) {
        tried += " (WAYLAND_DISPLAY is not set)";
      } else {
        tried += " (WAYLAND_DISPLAY=" + environment("WAYLAND_DISPLAY") + " names no socket)";
      }
      throw SetupFailed("cannot open a window: " + tried);
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    const std::string name = driver != nullptr ? driver : "";
    if (name != "x11" && name != "wayland") {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      throw SetupFailed("cannot open a window: SDL_VIDEODRIVER chose \"" + name +
                        "\", which shows nothing (use x11 or wayland)");
    }
  }
  ~VideoSubsystem() {
    if (!abandoned_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  /// The display is gone: closing it would wait for an answer that never comes.
  void abandon() { abandoned_ = true; }
  VideoSubsystem(const VideoSubsystem&) = delete;
  VideoSubsystem& operator=(const VideoSubsystem&) = delete;

 private:
  static std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  }
  bool abandoned_ = false;
};

struct SdlDeleter {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
  void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
  void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};

std::string window_title() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("speaker music") : self.filename().string();
}

class WindowHost final : public Host {
 public:
  WindowHost(std::unique_ptr<audio::AudioOutput> audio, PcFont font)
      : audio_(std::move(audio)), font_(std::move(font)),
        pixels_(static_cast<std::size_t>(pixels_wide) * pixels_high) {
    SDL_Rect usable{};
    int scale = 2;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
      scale = std::clamp(std::min(usable.w / pixels_wide, usable.h / pixels_high), 1, 2);
    window_.reset(SDL_CreateWindow(window_title().c_str(), SDL_WINDOWPOS_CENTERED,
                                   SDL_WINDOWPOS_CENTERED, pixels_wide * scale,
                                   pixels_high * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN));
    if (!window_) throw SetupFailed(std::string("cannot open a window: ") + SDL_GetError());
    SDL_SetWindowMinimumSize(window_.get(), pixels_wide, pixels_high);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
    if (!renderer_) renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!renderer_) throw SetupFailed(std::string("cannot draw in the window: ") + SDL_GetError());
    texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_ARGB8888,
                                     SDL_TEXTUREACCESS_STREAMING, pixels_wide, pixels_high));
    if (!texture_) throw SetupFailed(std::string("cannot draw in the window: ") + SDL_GetError());
    // Shown only now: making the renderer may have replaced the window underneath, and a
    // window shown before would have flashed up and gone, with the keyboard focus.
    watch_display();
    SDL_ShowWindow(window_.get());
    SDL_StopTextInput();  // keys are decoded from scancodes; no input method in between
    audio_->attach(&counter_);
    dirty_ = true;
    flush(true);
  }

  ~WindowHost() override {
    audio_->attach(nullptr);
    if (display_) display_->settle();
    if (display_ && display_->failure()) {
      // Left to the end of the process: a dead display would keep every teardown call
      // waiting, and a display that refused a request would fault again in SDL's teardown.
      (void)texture_.release();
      (void)renderer_.release();
      (void)window_.release();
      video_.abandon();
      return;
    }
    texture_.reset();
    renderer_.reset();
    window_.reset();
  }

  std::uint64_t now() override { return audio_->now(); }

  void wait(const WaitFor& what) override {
    const std::uint64_t ticks_at_call = counter_.ticks();
    for (;;) {
      pump();
      throw_if_stopped();
      if (what.key_event && !events_.empty()) return;
      if (what.tick && counter_.ticks() > ticks_at_call) return;
      const std::uint64_t t = now();
      if (what.deadline && t >= *what.deadline) return;
      if (!what.key_event && !what.tick && !what.deadline) return;  // nothing to wait for
      if (!dirty_ && animated() && blink_phase(t) != drawn_phase_) dirty_ = true;
      flush(true);  // all that was presented is on the display before the wait blocks

      std::chrono::nanoseconds sleep = longest_sleep;
      if (what.deadline) sleep = std::min(sleep, audio_->time_until(*what.deadline));
      if (what.tick)
        sleep = std::min(sleep, audio_->time_until(next_tick_boundary(t)));
      if (animated()) sleep = std::min(sleep, audio_->time_until(next_blink_change(t)));
      // Whole milliseconds, rounded up and at least one: SDL's wait cannot do better, and
      // a zero timeout would turn this loop into a spin.
      const auto ms = std::max<std::int64_t>(1, (sleep.count() + 999'999) / 1'000'000);
      SDL_WaitEventTimeout(nullptr, static_cast<int>(ms));
    }
  }

  ScreenImage initial_screen() override { return blank_screen(); }

  void present(const ScreenImage& image) override {
    shown_.present(image);
    dirty_ = true;
    flush(false);
  }

  std::optional<KeyEvent> next_key_event() override {
    pump();
    throw_if_stopped();
    redraw_if_due(now());
    if (events_.empty()) return std::nullopt;
    const KeyEvent event = events_.front();
    events_.pop_front();
    return event;
  }

  void write_console(std::string_view bytes) override {
    for (const char byte : bytes) shown_.teletype(static_cast<std::uint8_t>(byte));
    std::string problem = write_standard_output(bytes);
    if (console_failure_.empty()) console_failure_ = std::move(problem);
    dirty_ = true;
    flush(false);
  }

  bool console_redirected() override { return false; }

  std::string console_failure() const override { return console_failure_; }

  void attach_playback(PlaybackClock* clock) override {
    // Detaching first guarantees the old handler has finished and is not called again.
    audio_->attach(nullptr);
    counter_.set_inner(clock);
    audio_->attach(&counter_);
  }

  std::uint32_t playback_lead_ticks() const override { return audio_->lead_ticks(); }

  void check_ending() override {
    if (const int sig = signals_.ending_signal(); sig != 0) {
      signals_.drain();
      stop(128 + sig, ending_reason(sig));
    }
    throw_if_stopped();
  }

 private:
  void pump() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
      switch (event.type) {
        case SDL_QUIT:
          stop(window_closed_status, "the window was closed");
          break;
        case SDL_WINDOWEVENT:
          if (event.window.event == SDL_WINDOWEVENT_CLOSE)
            stop(window_closed_status, "the window was closed");
          else
            dirty_ = window_changed_ = true;  // shown, exposed, resized: draw again
          break;
        case SDL_KEYDOWN:
          key_down(event.key);
          break;
        case SDL_KEYUP:
          if (auto translated = keys_.key_up(position(event.key.keysym.scancode))) events_.push_back(*translated);
          break;
        default:
          break;
      }
    }
    check_display();
    if (const int sig = signals_.ending_signal(); sig != 0) {
      signals_.drain();
      stop(128 + sig, ending_reason(sig));
    }
    flush(false);
  }

  // Desktop fullscreen is the window manager's to grant. Without one, SDL counted the window
  // as filling the screen while the X server kept its size, and drew it so, cut off; there
  // the window is simply moved and sized over the whole screen, and put back after.
  void switch_fullscreen() {
    fullscreen_ = !fullscreen_;
    dirty_ = window_changed_ = true;
    if (window_manager_) {
      SDL_SetWindowFullscreen(window_.get(), fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
      return;
    }
    if (fullscreen_) {
      SDL_GetWindowPosition(window_.get(), &windowed_.x, &windowed_.y);
      SDL_GetWindowSize(window_.get(), &windowed_.w, &windowed_.h);
      SDL_Rect screen{};
      if (SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(window_.get()), 0), &screen) != 0) {
        fullscreen_ = false;
        return;
      }
      SDL_SetWindowBordered(window_.get(), SDL_FALSE);
      SDL_SetWindowPosition(window_.get(), screen.x, screen.y);
      SDL_SetWindowSize(window_.get(), screen.w, screen.h);
    } else {
      SDL_SetWindowBordered(window_.get(), SDL_TRUE);
      SDL_SetWindowSize(window_.get(), windowed_.w, windowed_.h);
      SDL_SetWindowPosition(window_.get(), windowed_.x, windowed_.y);
    }
  }

  // Xlib faults are caught by the watch, so a display that goes away ends the run here in
  // order instead of exiting from inside Xlib.
  void watch_display() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window_.get(), &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    display_.emplace(info.info.x11.display, XDisplayString(info.info.x11.display));
    window_manager_ = window_manager_running(info.info.x11.display);
  }

  void check_display() {
    if (!display_) return;
    if (auto why = display_->failure()) stop(display_lost_status, std::move(*why));
  }

  bool display_gone() const { return display_ && display_->connection_lost(); }

  void key_down(const SDL_KeyboardEvent& key) {
    if (key.repeat != 0) return;
    const SDL_Scancode code = key.keysym.scancode;
    const Uint16 mod = key.keysym.mod;
    if ((mod & KMOD_ALT) != 0 && (code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER)) {
      switch_fullscreen();
      dirty_ = window_changed_ = true;
      return;
    }
    keys::KeyMods mods;
    mods.shift = (mod & KMOD_SHIFT) != 0;
    mods.ctrl = (mod & KMOD_CTRL) != 0;
    mods.alt = (mod & KMOD_ALT) != 0;
    mods.caps_lock = (mod & KMOD_CAPS) != 0;
    mods.num_lock = (mod & KMOD_NUM) != 0;
    if (auto translated = keys_.key_down(position(code), mods)) events_.push_back(*translated);
  }

  void stop(int status, std::string reason) {
    if (stop_status_ != 0) return;  // the first reason stands
    stop_status_ = status;
    stop_reason_ = std::move(reason);
  }

  void throw_if_stopped() {
    if (stop_status_ != 0) throw RunStopped(stop_status_, stop_reason_);
  }

  bool animated() const {
    const ScreenImage& shown = shown_.image();
    if (shown.cursor != CursorLook::hidden) return true;
    return std::any_of(shown.cells.begin(), shown.cells.end(),
                       [](const Cell& c) { return (c.attribute & 0x80) != 0; });
  }

  void redraw_if_due(std::uint64_t t) {
    if (!dirty_ && animated() && blink_phase(t) != drawn_phase_) dirty_ = true;
    flush(false);
  }

  // Draws the screen into the window. Unless forced, at most once a VGA frame: a program
  // that writes cell by cell would otherwise spend its time drawing whole frames nobody
  // sees; what it wrote is on the display by the next frame or the next wait, whichever
  // is first.
  void flush(bool force) {
    if (!dirty_ || display_gone()) return;
    const auto wall = std::chrono::steady_clock::now();
    if (!force && wall - last_flush_ < frame_interval) return;
    last_flush_ = wall;
    dirty_ = false;
    const BlinkPhase phase = blink_phase(now());
    // Programs rewrite what is already there (the waltz bar on every note, a hidden cursor
    // moved): a frame that would look the same is not drawn again.
    if (!window_changed_ && drawn_ && looks_the_same(*drawn_, drawn_phase_, shown_.image(), phase)) return;
    window_changed_ = false;
    drawn_ = shown_.image();
    drawn_phase_ = phase;
    draw_screen(shown_.image(), font_, drawn_phase_, cell_width, pixels_);
    SDL_UpdateTexture(texture_.get(), nullptr, pixels_.data(), pixels_wide * 4);
    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(renderer_.get(), &width, &height);
    const Placement place = place_screen(width, height, pixels_wide, pixels_high);
    const SDL_Rect target{place.x, place.y, place.width, place.height};
    // Whole multiples keep every pixel sharp; shrunk, nearest pixels would drop whole rows
    // and columns of every glyph.
    SDL_SetTextureScaleMode(texture_.get(), place.smooth ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    SDL_SetRenderDrawColor(renderer_.get(), 0, 0, 0, 255);
    SDL_RenderClear(renderer_.get());
    SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, &target);
    SDL_RenderPresent(renderer_.get());
    check_display();
  }

  std::unique_ptr<audio::AudioOutput> audio_;
  PcFont font_;
  SignalWatch signals_{false};
  std::optional<DisplayWatch> display_;  // outlives the video, to catch faults of its end
  VideoSubsystem video_;
  std::unique_ptr<SDL_Window, SdlDeleter> window_;
  std::unique_ptr<SDL_Renderer, SdlDeleter> renderer_;
  std::unique_ptr<SDL_Texture, SdlDeleter> texture_;
  TickCounter counter_;
  keys::KeyTranslator keys_;
  std::deque<KeyEvent> events_;
  ShownScreen shown_;
  std::vector<std::uint32_t> pixels_;
  std::optional<ScreenImage> drawn_;  // what the window shows, once drawn
  BlinkPhase drawn_phase_;
  bool window_changed_ = true;  // the window itself needs drawing whatever it shows
  bool dirty_ = false;
  std::chrono::steady_clock::time_point last_flush_{};
  bool fullscreen_ = false;
  bool window_manager_ = true;  // Wayland's compositor always is one
  SDL_Rect windowed_{};         // the window's place before fullscreen, without a manager
  int stop_status_ = 0;
  std::string stop_reason_;
  std::string console_failure_;  // the first failed write of the report's copy
};

std::unique_ptr<Host> open_window(std::unique_ptr<audio::AudioOutput> audio) {
  if (!display_present())
    throw SetupFailed("no display: neither DISPLAY nor a WAYLAND_DISPLAY socket is there for --window");
  PcFont font;
  try {
    font = load_pc_font();
  } catch (const std::runtime_error& error) {
    throw SetupFailed(std::string("no font for the window: ") + error.what());
  }
  return std::make_unique<WindowHost>(std::move(audio), std::move(font));
}

constexpr WindowModule table{module_interface, &open_window};

}  // namespace

}  // namespace platform::window

extern "C" [[gnu::visibility("default")]] const platform::window::WindowModule* music_window_module() {
  return &platform::window::table;
}
