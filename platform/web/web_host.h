// The web host: the program runs in a WebAssembly module (its waits suspended through
// Asyncify) on the thread that loaded it, a program page's worker or the speaker page's
// main thread; the screen is drawn into pixels for a canvas, the keys come from the page's
// key events and the sound is rendered by an AudioWorklet in its own WebAssembly instance.
//
// Where the page is cross-origin isolated (the shared rings' way, web_host.js), the program's
// module is built on shared memory and the worklet runs it too: the worklet's renderer runs
// the tone queue's ticks through a SoundClock (sound_clock.h), as the SDL device's callback
// does natively, and the host's clock follows the ticks it reports (use_sound_clock). A
// thread kept from running for a while then no longer starves the sound: the queue holds
// the notes ahead. A key script's run keeps the ticks on the program's side (below), so
// that it sounds sample for sample as the headless export.
//
// Elsewhere (the messages' way, and the speaker page) the worklet and the program share no
// memory of the module's, so the playback clock is split into reports and ticks:
//   - the worklet tells how many samples it has rendered; the host may run playback ticks
//     up to that count plus a fixed lead (the lead is the host's buffer, as a device's
//     buffer is the native host's);
//   - the host runs the tone queue's ticks on its own thread inside its waits, exactly as
//     the headless host does, and sends each tick's speaker state to the worklet;
//   - the worklet renders only the samples whose ticks it has been sent.
// So the program can never run ahead of the sound by more than the lead, and a hidden tab,
// a busy thread or a suspended AudioContext stops the clock instead of skewing it. The
// program pages keep their module off the page's main thread so that drawing and events
// there cannot hold back the ticks a one-buffer lead needs within a buffer's time.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/font.h"
#include "platform/display/raster.h"
#include "platform/display/shown_screen.h"
#include "platform/headless/headless_host.h"
#include "platform/host.h"
#include "platform/keys/keymap.h"
#include "platform/record/sound_events.h"
#include "platform/web/page_files.h"
#include "platform/web/sound_clock.h"
#include "platform/web/sound_link.h"

namespace platform::web {

/// What the host asks of the page; the emscripten build gives the real one, tests a fake.
class Page {
 public:
  /// Suspends the program until the page calls back (a key, a message from the worklet).
  virtual void block() = 0;
  /// Hands the speaker states of ticks first_tick, first_tick + 1, ... to the worklet:
  /// bits 0-15 the divisor, bit 16 the speaker on, bit 17 an entry started.
  virtual void send_ticks(std::uint64_t first_tick, const std::uint32_t* states,
                          std::size_t count) = 0;

 protected:
  ~Page() = default;
};

/// The screen as the host draws it for the page: 8-pixel cells.
inline constexpr int screen_cell_width = 8;
inline constexpr int screen_pixels_wide = display::screen_width(screen_cell_width);
inline constexpr int screen_pixels_high = display::screen_height;

struct WebConfig {
  /// Keys at times of the playback clock (for tests); empty: the page's keys.
  std::vector<headless::ScriptedKey> scripted_keys;
  /// Keep what sounded and every tick's speaker state (for a page that draws it as it
  /// plays and offers its files). Not with sound_runs_clock: the sound's thread runs the
  /// ticks then.
  bool record = false;
  /// The sound will run the tone queue's ticks (use_sound_clock): the shared rings' way,
  /// but for a key script's run.
  bool sound_runs_clock = false;
};

class WebHost final : public Host {
 public:
  WebHost(Page& page, const display::PcFont& font, WebConfig config);
  ~WebHost() override;

  std::uint64_t now() override;
  void wait(const WaitFor& what) override;
  ScreenImage initial_screen() override;
  void present(const ScreenImage& image) override;
  std::optional<KeyEvent> next_key_event() override;
  void write_console(std::string_view bytes) override;
  bool console_redirected() override;
  void attach_playback(PlaybackClock* clock) override;
  std::uint32_t playback_lead_ticks() const override;

  // ---- from the page (any time, also while the program is suspended) ----
  void key_down(keys::KeyPosition key, const keys::KeyMods& mods);
  void key_up(keys::KeyPosition key);
  /// The worklet runs at `rate_hz`; its sample 0 is the clock's period 0. The clock may run
  /// `lead` samples (lead_samples(), at most lead_limit) ahead of what it has rendered.
  void audio_started(std::uint32_t rate_hz, std::uint64_t lead);
  /// The worklet has rendered `samples` samples.
  void rendered(std::uint64_t samples);
  /// The sound runs the ticks on `clock` from now on (WebConfig::sound_runs_clock): the
  /// tone queue moves there, and the clock follows the ticks it has run.
  void use_sound_clock(SoundClock* clock);
  /// Ends the run in order: the program's next wait throws RunStopped(status, reason).
  void stop(int status, std::string reason);

  /// Draws the screen as it looks now into `rgba` (640 x 400 pixels, 4 bytes each, R G B A)
  /// when it looks different from the last drawing or `force`; returns whether it drew.
  bool draw(std::uint8_t* rgba, bool force);

  /// The cells as shown (for the page's test hooks).
  const ScreenImage& shown() const { return shown_.image(); }

  /// What has sounded so far, as the clock has run it (kept with WebConfig::record).
  const std::vector<record::SoundEvent>& sounded() const { return record_.events.events; }

  /// What the run kept, ended now, for the page's files; the host keeps nothing after it.
  RunRecord take_record();

 private:
  bool key_ready() const;
  void advance_to(std::uint64_t target);
  void run_tick();
  void flush_ticks();
  void run_through_next_tick();

  Page& page_;
  const display::PcFont& font_;
  WebConfig config_;
  std::size_t next_scripted_ = 0;
  keys::KeyTranslator keys_;
  std::deque<KeyEvent> events_;

  std::uint32_t rate_hz_ = 0;       // 0 until the sound has started: the clock stands at 0
  std::uint64_t lead_ = 0;
  std::uint64_t granted_ = 0;       // the period up to which ticks may run
  std::uint64_t now_ = 0;
  std::uint64_t ticks_run_ = 0;
  PlaybackClock* clock_ = nullptr;
  SoundClock* sound_clock_ = nullptr;
  TickOutput output_;
  std::vector<std::uint32_t> unsent_;  // tick states not yet handed to the worklet
  RunRecord record_;
  std::uint64_t first_unsent_ = 1;
  int stop_status_ = 0;
  std::string stop_reason_;

  display::ShownScreen shown_;
  std::optional<ScreenImage> drawn_;
  display::BlinkPhase drawn_phase_;
  std::vector<std::uint32_t> pixels_;
};

}  // namespace platform::web
