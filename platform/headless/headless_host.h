// The headless host: no display, no device, a virtual clock. Waits advance virtual time
// at once, so a whole run takes milliseconds and is the same bit for bit every time.
// Keys come from a script; the sound can be exported, traced, and the screen dumped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/sound_renderer.h"
#include "platform/host.h"
#include "platform/record/sound_events.h"

namespace platform::headless {

/// A key event of the script at a virtual time, in timer periods since the start.
struct ScriptedKey {
  std::uint64_t at = 0;
  KeyEvent event;
};

/// A screen dump to write: the cells at `at` periods, or at the end of the run when empty.
struct ScreenDump {
  std::string path;
  std::optional<std::uint64_t> at;
};

// Every member has an initializer, so that a designated initializer names only what it sets.
struct HeadlessConfig {
  std::vector<ScriptedKey> keys{};    // in order of time, times not decreasing
  /// The script's own words for each key ("F10@0"), for messages; may be empty.
  std::vector<std::string> key_names{};
  std::vector<ScreenDump> dumps{};
  std::string export_path{};          // empty: no export (.wav or .flac)
  std::uint32_t rate_hz = audio::default_rate_hz;  // export sample rate
  float volume = audio::default_volume;
  audio::Transducer model = audio::Transducer::ideal;  // the export's speaker
  std::string trace_path{};           // empty: no tone trace
  std::string plot_path{};            // empty: no piano roll (SVG)
  std::string midi_path{};            // empty: no MIDI file
  /// Empty: no tune file. Its lines are what write_tune is given, and what the recorder
  /// `tune_of_events` makes (when set) writing into the file as the run goes.
  std::string tune_path{};
  std::function<std::unique_ptr<record::SoundEventSink>(record::ByteOutput& out)> tune_of_events{};
  /// What the piano roll is titled and the MIDI file's track named: the program.
  std::string recording_title = "speaker";
  bool console_redirected = true;     // leave out the closing prompt
  /// Waiting for a key with none left in the script and nothing sounding ends the run
  /// after this much virtual time (RunStopped with exit status 4).
  std::uint64_t idle_limit = 60 * timer_hz;
  /// Where write_console goes (the error report); nullptr: standard output.
  std::string* console_capture = nullptr;
  /// What the display shows at start; empty: blank cells 07h, cursor at row 1, column 1.
  std::optional<ScreenImage> initial_screen{};
  /// Asked at every wait and at least every 4,096 playback ticks of virtual time: a signal
  /// number ends the run in order (RunStopped with 128 + N); 0 lets it go on. Empty: never.
  std::function<int()> ending_signal{};
  /// Readable when a signal may have come (a signal watch's pipe, non-blocking), or -1:
  /// lets the end's writes to a slow reader give way to an ending signal; ending_fd().
  int signal_fd = -1;
};

class HeadlessHost final : public Host {
 public:
  explicit HeadlessHost(HeadlessConfig config);
  ~HeadlessHost() override;

  std::uint64_t now() override;
  void wait(const WaitFor& what) override;
  ScreenImage initial_screen() override;
  void present(const ScreenImage& image) override;
  std::optional<KeyEvent> next_key_event() override;
  void write_console(std::string_view bytes) override;
  std::string console_failure() const override;
  bool console_redirected() override;
  void attach_playback(PlaybackClock* clock) override;
  void check_ending() override;
  int ending_fd() const override;

  /// Writes every requested output whole (dumps, trace, plot, export, MIDI) or throws
  /// std::runtime_error naming the file that could not be written; nothing is left
  /// half-written either way. Call once, after the program has ended.
  void finish();

  /// Adds a line to the tune file (a line end is added); nothing without one.
  void write_tune(std::string_view line);

  /// The screen as last presented (for tests).
  const ScreenImage& screen() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

/// Formats a screen dump: 25 lines of 80 characters (UTF-8), 25 lines of 80 two-digit
/// upper-case hex attributes, then "cursor ROW COLUMN shown|hidden".
std::string format_screen_dump(const ScreenImage& image);

}  // namespace platform::headless
