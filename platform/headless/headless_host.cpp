#include "platform/headless/headless_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "common/hex.h"
#include "common/quote.h"
#include "platform/audio/export_end.h"
#include "platform/audio/sound_file.h"
#include "platform/audio/sound_renderer.h"
#include "platform/cp437.h"
#include "platform/headless/record_file.h"
#include "platform/output_file.h"
#include "platform/signals.h"
#include "platform/standard_output.h"
#include "platform/record/midi_file.h"
#include "platform/record/plot_file.h"
#include "platform/record/sound_events.h"

namespace platform::headless {

namespace {

constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

std::string seconds_text(std::uint64_t periods) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(periods) / timer_hz);
  return text;
}

}  // namespace

struct HeadlessHost::Impl {
  explicit Impl(HeadlessConfig c) : config(std::move(c)), dump_images(config.dumps.size()) {
    assert(std::is_sorted(config.keys.begin(), config.keys.end(),
                          [](const ScriptedKey& a, const ScriptedKey& b) { return a.at < b.at; }) &&
           "the key script must be in order of time");
    for (const ScreenDump& dump : config.dumps) dump_files.push_back(open_output(dump.path, true));
    if (!config.trace_path.empty()) trace_file = open_output(config.trace_path, true);
    if (!config.plot_path.empty()) plot_file = open_output(config.plot_path, true);
    if (!config.midi_path.empty()) midi_file = open_output(config.midi_path, false);
    if (trace_file) {
      trace_bytes = std::make_unique<RecordFile>(*trace_file);
      trace = std::make_unique<record::TraceWriter>(*trace_bytes);
      recorders.sinks.push_back(trace.get());
    }
    if (midi_file) {
      midi_bytes = std::make_unique<RecordFile>(*midi_file);
      midi = std::make_unique<record::MidiWriter>(*midi_bytes, config.recording_title);
      recorders.sinks.push_back(midi.get());
    }
    if (plot_file) {
      plot_bytes = std::make_unique<RecordFile>(*plot_file);
      plot = std::make_unique<record::PlotWriter>(*plot_bytes, config.recording_title,
                                                  record::plot_format_for(config.plot_path));
      recorders.sinks.push_back(plot.get());
    }
    if (!config.tune_path.empty()) {
      tune_file = open_output(config.tune_path, true);
      tune_bytes = std::make_unique<RecordFile>(*tune_file);
      if (config.tune_of_events) {
        tune = config.tune_of_events(*tune_bytes);
        recorders.sinks.push_back(tune.get());
      }
    }
    if (config.export_path.empty()) return;
    const std::optional<audio::SoundFormat> format = audio::sound_format_for(config.export_path);
    if (!format) {
      throw SetupFailed("cannot write " + common::quote_for_message(config.export_path) +
                        ": its name must end in .wav or .flac");
    }
    export_file = open_output(config.export_path, false);
    export_sink = audio::file_descriptor_sink(export_file->fd());
    try {
      renderer = std::make_unique<audio::SoundRenderer>(config.rate_hz, config.volume, config.model);
      writer = std::make_unique<audio::SoundFileWriter>(*export_sink, *format, config.rate_hz);
    } catch (const audio::SoundFileError& e) {
      throw SetupFailed("cannot write " + common::quote_for_message(config.export_path) + ": " +
                        (e.error != 0 ? error_text(e.error) : e.what()));
    }
    samples.resize(4096);
    pending.reserve(pending_flush + samples.size());
  }

  // Opens an output before the run, so that a name or a device that cannot be written is
  // found before minutes of rendering, not after. Its writes give way to an ending signal.
  std::unique_ptr<OutputFile> open_output(const std::string& name, bool streams) {
    const FoundPlace found = find_output_place(name, streams);
    if (!found.place) throw SetupFailed(found.problem);
    return std::make_unique<OutputFile>(*found.place, OutputEnding{config.signal_fd, [this] {
                                          drain_signal_fd();
                                          check_signal();
                                        }});
  }

  void drain_signal_fd() const {
    if (config.signal_fd < 0) return;
    char bytes[64];
    while (::read(config.signal_fd, bytes, sizeof bytes) > 0) {
    }
  }

  // When exporting, the renderer runs the ticks as it renders and reports each here.
  struct TickListener final : audio::TickObserver {
    explicit TickListener(Impl& impl) : impl(impl) {}
    void on_tick(std::uint64_t tick, const TickOutput& out) override {
      impl.ticks_run = tick;
      impl.output = out;
      impl.observe(tick, out);
    }
    Impl& impl;
  };

  HeadlessConfig config;
  std::uint64_t now = 0;
  std::uint64_t ticks_run = 0;
  std::size_t next_key = 0;  // the oldest scripted key not yet taken
  PlaybackClock* clock = nullptr;
  TickOutput output;
  std::uint64_t entry_end_tick = 0;  // the tick at which the last started entry is over
  std::optional<std::uint64_t> idle_since;
  ScreenImage image = blank_screen();
  std::vector<std::optional<ScreenImage>> dump_images;
  // What sounded goes to every recorder as it happens.
  struct Recorders final : record::SoundEventSink {
    std::vector<record::SoundEventSink*> sinks;
    void add(const record::SoundEvent& event) override {
      for (record::SoundEventSink* sink : sinks) sink->add(event);
    }
    void finish(std::uint64_t end_periods) override {
      for (record::SoundEventSink* sink : sinks) sink->finish(end_periods);
    }
  } recorders;
  std::string console_failure;  // the first failed write of the console to standard output
  bool finished = false;
  // Declared before the writer, so the writer is gone before its file is closed.
  std::vector<std::unique_ptr<OutputFile>> dump_files;
  std::unique_ptr<OutputFile> trace_file;
  std::unique_ptr<OutputFile> plot_file;
  std::unique_ptr<OutputFile> midi_file;
  std::unique_ptr<OutputFile> tune_file;
  std::unique_ptr<OutputFile> export_file;
  std::unique_ptr<audio::SoundSink> export_sink;
  std::unique_ptr<audio::SoundFileWriter> writer;
  std::unique_ptr<audio::SoundRenderer> renderer;
  std::vector<float> samples;
  std::uint64_t file_samples = 0;
  static constexpr std::size_t pending_flush = 1 << 16;
  std::vector<float> pending;
  std::string export_error;
  // The recorders that write as the run goes, each into its output.
  std::unique_ptr<RecordFile> trace_bytes;
  std::unique_ptr<record::TraceWriter> trace;
  std::unique_ptr<RecordFile> midi_bytes;
  std::unique_ptr<record::MidiWriter> midi;
  std::unique_ptr<RecordFile> plot_bytes;
  std::unique_ptr<record::PlotWriter> plot;
  // The tune file: the lines the front end writes, or what its recorder makes of the run.
  std::unique_ptr<RecordFile> tune_bytes;
  std::unique_ptr<record::SoundEventSink> tune;
  TickListener listener{*this};

  static ScreenImage blank_screen() { return ScreenImage{}; }

  void finish_outputs();

  // A key the program answers changes the screen (the music box lights the key's number);
  // one it threw away with the keys typed ahead of its bar, or ignored, leaves it as it
  // was. `taken`: the keys taken since the screen last changed; `unanswered`: those after
  // which it had not changed when a later key was taken. Keys of one moment count together
  // (a program takes them in one go and may answer any of them), so a key is never named
  // for a change that may have been its own.
  std::vector<std::size_t> taken;
  std::vector<std::size_t> unanswered;

  void take_key(std::size_t index) {
    if (!taken.empty() && config.keys[taken.back()].at < config.keys[index].at) {
      unanswered.insert(unanswered.end(), taken.begin(), taken.end());
      taken.clear();
    }
    taken.push_back(index);
  }

  std::string unanswered_text() const {
    std::vector<std::size_t> keys = unanswered;
    keys.insert(keys.end(), taken.begin(), taken.end());
    if (keys.empty()) return {};
    std::string names;
    for (std::size_t i : keys) {
      if (!names.empty()) names += ", ";
      names += i < config.key_names.size() ? config.key_names[i] : "key " + std::to_string(i + 1);
    }
    return "; taken with no change on the screen after them (dropped unread or ignored): " + names +
           " (keys typed before a program reads the keyboard are thrown away; see --help)";
  }

  bool key_ready() const {
    return next_key < config.keys.size() && config.keys[next_key].at <= now;
  }

  // Whether a key can still arrive: one scripted for later than now (the script is in
  // order of time, so the last one tells).
  bool key_to_come() const { return !config.keys.empty() && config.keys.back().at > now; }

  bool sounding() const { return output.speaker_on || ticks_run < entry_end_tick; }

  void observe(std::uint64_t tick, const TickOutput& out) {
    if (out.entry_started) entry_end_tick = tick + out.entry_length;
    if (!recorders.sinks.empty()) record::record_tick(recorders, tick, out);
  }

  void run_tick() {
    const std::uint64_t tick = ++ticks_run;
    if (clock != nullptr) clock->playback_tick(tick, output);
    observe(tick, output);
  }

  // Renders up to sample `sample_count` on `with_clock` (else clock and observer null).
  // The renderer's sound trails its clock by latency() samples: the file drops that many
  // at the start so its sample n is the speaker at sample n's time, and holds at most
  // `file_limit` samples.
  void render_until(std::uint64_t sample_count, bool with_clock,
                    std::uint64_t file_limit = never) {
    const std::uint64_t latency = renderer->latency();
    while (renderer->position() < sample_count) {
      const std::uint64_t first = renderer->position();
      const std::size_t frames = static_cast<std::size_t>(
          std::min<std::uint64_t>(samples.size(), sample_count - first));
      renderer->render(samples.data(), frames, with_clock ? clock : nullptr,
                       with_clock ? &listener : nullptr);
      const std::uint64_t begin = std::max(first, latency + file_samples);
      const std::uint64_t end =
          file_limit == never ? first + frames : std::min(first + frames, latency + file_limit);
      if (begin < end) {
        pending.insert(pending.end(), samples.begin() + static_cast<std::ptrdiff_t>(begin - first),
                       samples.begin() + static_cast<std::ptrdiff_t>(end - first));
        file_samples += end - begin;
        if (pending.size() >= pending_flush) flush_pending();
      }
    }
  }

  // Waits move time on by a tick or so: the samples are gathered into large writes.
  void flush_pending() {
    if (writer) {
      try {
        writer->write(pending.data(), pending.size());
      } catch (const audio::SoundFileError& e) {
        // The run goes on; finish() reports it, and the temporary file goes then.
        export_error = e.error != 0 ? error_text(e.error) : e.what();
        writer.reset();
      }
    }
    pending.clear();
  }

  // Runs every tick boundary up to `target`: through the renderer when exporting, so the
  // sound and the ticks stay in one order, else directly.
  void run_ticks_to(std::uint64_t target) {
    const std::uint64_t wanted = target / playback_tick_periods;
    if (!renderer) {
      while (ticks_run < wanted) run_tick();
      return;
    }
    render_until(renderer->samples_before(target), true);
    // A boundary after the last sample before `target` runs with the sample after it.
    const std::uint64_t guard = renderer->position() + 2;
    while (ticks_run < wanted && renderer->position() < guard) {
      render_until(renderer->position() + 1, true);
    }
    // With no clock attached there is nothing to run; only the count moves on.
    if (clock == nullptr) ticks_run = std::max(ticks_run, wanted);
  }

  // Moves virtual time to `target`, running every tick boundary up to and including it,
  // and catches the screen for every dump whose time is passed on the way.
  void advance_to(std::uint64_t target) {
    if (target <= now) return;
    for (std::size_t i = 0; i < config.dumps.size(); ++i) {
      const auto& at = config.dumps[i].at;
      if (at && !dump_images[i] && *at < target) dump_images[i] = image;
    }
    // A long stretch goes in slices, so that an ending signal is seen within one slice
    // (about 7 s of virtual time, a fraction of a second of rendering).
    constexpr std::uint64_t slice = 4096 * playback_tick_periods;
    for (std::uint64_t reached = now; reached < target;) {
      reached = target - reached > slice ? reached + slice : target;
      run_ticks_to(reached);
      check_signal();
    }
    now = target;
  }

  void check_signal() {
    if (!config.ending_signal) return;
    if (const int sig = config.ending_signal(); sig != 0) {
      throw RunStopped(128 + sig, ending_reason(sig));
    }
  }

  void wait(const WaitFor& what) {
    check_signal();
    if (what.key_event && key_ready()) return;
    if (what.deadline && *what.deadline <= now) return;

    std::uint64_t target = never;
    if (what.key_event && next_key < config.keys.size()) target = config.keys[next_key].at;
    if (what.tick) target = std::min(target, (ticks_run + 1) * playback_tick_periods);
    if (what.deadline) target = std::min(target, *what.deadline);

    if (key_to_come() || sounding()) {
      idle_since.reset();
      // A wait for nothing in particular still moves time on by a tick, so it never
      // stands still.
      advance_to(target == never ? (ticks_run + 1) * playback_tick_periods : target);
      return;
    }

    // Nothing can happen any more but the end of a wait with a deadline. Go tick by tick:
    // should the clock start sounding after all, idling stops there.
    if (!idle_since) idle_since = now;
    const std::uint64_t limit = *idle_since + config.idle_limit;
    const std::uint64_t stop = std::min(target, limit);
    while (now < stop) {
      advance_to(std::min(stop, (ticks_run + 1) * playback_tick_periods));
      if (sounding()) {
        idle_since.reset();
        if (target != never) advance_to(target);
        return;
      }
    }
    if (now >= limit) {
      throw RunStopped(4, "headless run ended: no scripted key left and nothing sounding for " +
                              seconds_text(config.idle_limit) + " s of virtual time (at " +
                              seconds_text(now) + " s)" + unanswered_text());
    }
  }
};

HeadlessHost::HeadlessHost(HeadlessConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {}

HeadlessHost::~HeadlessHost() = default;

std::uint64_t HeadlessHost::now() { return impl_->now; }

void HeadlessHost::wait(const WaitFor& what) { impl_->wait(what); }

ScreenImage HeadlessHost::initial_screen() {
  return impl_->config.initial_screen.value_or(Impl::blank_screen());
}

void HeadlessHost::present(const ScreenImage& image) {
  if (image != impl_->image) impl_->taken.clear();
  impl_->image = image;
}

std::optional<KeyEvent> HeadlessHost::next_key_event() {
  if (!impl_->key_ready()) return std::nullopt;
  impl_->take_key(impl_->next_key);
  return impl_->config.keys[impl_->next_key++].event;
}

void HeadlessHost::write_console(std::string_view bytes) {
  if (impl_->config.console_capture != nullptr) {
    impl_->config.console_capture->append(bytes);
  } else {
    std::string problem = write_standard_output(bytes);
    if (impl_->console_failure.empty()) impl_->console_failure = std::move(problem);
  }
}

std::string HeadlessHost::console_failure() const { return impl_->console_failure; }

bool HeadlessHost::console_redirected() { return impl_->config.console_redirected; }

void HeadlessHost::attach_playback(PlaybackClock* clock) {
  Impl& s = *impl_;
  if (clock == nullptr && s.clock != nullptr && s.output.speaker_on) {
    // The end's stop_sound is taken by the clock at its next tick, which a run that ends
    // here never reaches: the speaker goes off there all the same.
    TickOutput off;
    off.switched_off = true;
    s.observe(s.ticks_run + 1, off);
    s.output = off;
  }
  impl_->clock = clock;
  if (clock == nullptr && !impl_->renderer) impl_->output = TickOutput{};
}

void HeadlessHost::finish() {
  Impl& s = *impl_;
  if (s.finished) return;
  s.finished = true;
  try {
    s.finish_outputs();
  } catch (...) {
    // Nothing half-written stays behind, not even until the host goes.
    s.trace.reset();
    s.trace_bytes.reset();
    s.midi.reset();
    s.midi_bytes.reset();
    s.plot.reset();
    s.plot_bytes.reset();
    s.tune.reset();
    s.tune_bytes.reset();
    s.writer.reset();
    s.export_sink.reset();
    s.export_file.reset();
    s.trace_file.reset();
    s.plot_file.reset();
    s.midi_file.reset();
    s.tune_file.reset();
    s.dump_files.clear();
    throw;
  }
}

void HeadlessHost::Impl::finish_outputs() {
  Impl& s = *this;
  // Everything that can fail while writing is done first: the export completed and every
  // file written where it is staged. Then the streams (which cannot be taken back), and
  // last the commit, all or none. A failure or a signal before the commit leaves no file.
  if (s.writer) {
    // Up to the run's end, and on while the speaker's step back to rest rings out.
    audio::render_export_end(*s.renderer, s.now, s.file_samples, [&s](const float* samples, std::size_t count) {
      s.pending.insert(s.pending.end(), samples, samples + count);
      s.file_samples += count;
    });
    s.flush_pending();
  }
  if (s.export_file) {
    if (s.export_error.empty()) {
      try {
        s.writer->finish();
      } catch (const audio::SoundFileError& e) {
        s.export_error = e.error != 0 ? error_text(e.error) : e.what();
      }
    }
    if (!s.export_error.empty()) s.export_file->fail(s.export_error);
    // No fsync: the rename already keeps a half-written export from ever standing under
    // the name, and flushing to the disk would double an export's wall time.
    s.export_file->close_staged(false);
  }
  s.check_signal();
  // The recorders write what they still hold; a long end stays open to a signal.
  std::vector<RecordFile*> records;
  if (s.trace_bytes) records.push_back(s.trace_bytes.get());
  if (s.midi_bytes) records.push_back(s.midi_bytes.get());
  if (s.plot_bytes) records.push_back(s.plot_bytes.get());
  if (s.tune_bytes) records.push_back(s.tune_bytes.get());
  for (RecordFile* record : records) record->poll_with([&s] { s.check_signal(); });
  if (s.plot) s.plot->poll_with([&s] { s.check_signal(); });
  const std::pair<record::SoundEventSink*, OutputFile*> writers[] = {{s.midi.get(), s.midi_file.get()},
                                                                      {s.plot.get(), s.plot_file.get()},
                                                                      {s.tune.get(), s.tune_file.get()}};
  for (const auto& [writer, file] : writers) {
    if (writer == nullptr) continue;
    try {
      writer->finish(s.now);
    } catch (const RunStopped&) {
      throw;
    } catch (const record::ScratchFileError& e) {
      file->fail(scratch_failure(e));
    } catch (const std::runtime_error& e) {  // too long for the format
      file->fail(e.what());
    }
  }
  for (RecordFile* record : records) record->finish();
  std::vector<std::pair<OutputFile*, std::string>> contents;
  for (std::size_t i = 0; i < s.config.dumps.size(); ++i) {
    const ScreenImage& image = s.dump_images[i] ? *s.dump_images[i] : s.image;
    contents.emplace_back(s.dump_files[i].get(), format_screen_dump(image));
  }
  s.check_signal();
  // Every write asks for an ending signal block by block, the streams' waits for a slow
  // reader too; the last look comes just before the files go into place.
  for (auto& [file, text] : contents) {
    if (!file->staged()) continue;
    file->write_all(text);
    file->close_staged(true);
  }
  for (RecordFile* record : records) record->file().close_staged(true);
  for (auto& [file, text] : contents) {
    if (!file->staged()) file->write_all(text);
  }
  for (RecordFile* record : records) record->deliver();
  std::vector<OutputFile*> files;
  for (auto& [file, text] : contents) files.push_back(file);
  for (RecordFile* record : records) files.push_back(&record->file());
  if (s.export_file) files.push_back(s.export_file.get());
  s.check_signal();
  commit_outputs(files);
}

void HeadlessHost::write_tune(std::string_view line) {
  if (!impl_->tune_bytes) return;
  impl_->tune_bytes->append(line);
  impl_->tune_bytes->append("\n");
}

void HeadlessHost::check_ending() {
  impl_->drain_signal_fd();
  impl_->check_signal();
}

int HeadlessHost::ending_fd() const { return impl_->config.signal_fd; }

const ScreenImage& HeadlessHost::screen() const { return impl_->image; }

std::string format_screen_dump(const ScreenImage& image) {
  std::string text;
  text.reserve(screen_rows * (screen_columns * 3 + 1) * 2 + 32);
  for (int row = 1; row <= screen_rows; ++row) {
    for (int column = 1; column <= screen_columns; ++column) {
      append_utf8(text, cp437_to_unicode(image.at(row, column).code));
    }
    text += '\n';
  }
  for (int row = 1; row <= screen_rows; ++row) {
    for (int column = 1; column <= screen_columns; ++column) {
      common::append_hex(text, image.at(row, column).attribute, 2);
    }
    text += '\n';
  }
  // A display that has not been told otherwise shows its cursor.
  text += "cursor " + std::to_string(image.cursor_row) + ' ' +
          std::to_string(image.cursor_column) +
          (image.cursor == CursorLook::hidden ? " hidden\n" : " shown\n");
  return text;
}

}  // namespace platform::headless
