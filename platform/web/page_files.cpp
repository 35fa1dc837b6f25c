/*
 * Turns a finished run's record into the bytes of its files, held in strings. For the sound, a
 * renderer pulls the recorded tick words back through a clock, and its samples go through the WAV
 * writer into a sink that grows a string. The piano roll and the MIDI file skip that path and are
 * built from the recorded events.
 */
#include "platform/web/page_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/audio/export_end.h"
#include "platform/audio/sound_renderer.h"
#include "platform/audio/wav_file.h"
#include "platform/record/midi_file.h"
#include "platform/record/piano_roll.h"
#include "platform/web/tick_state.h"

namespace platform::web {

namespace {

// The run's ticks again, as the worklet played them.
class RecordedClock final : public PlaybackClock {
 public:
  explicit RecordedClock(const std::vector<std::uint32_t>& states) : states_(states) {}
  void playback_tick(std::uint64_t tick, TickOutput& out) noexcept override {
    // Past the last tick run the speaker rests, as the headless export's end has it.
    if (tick > states_.size()) return rest_.playback_tick(tick, out);
    // Ticks count from 1, so word 0 belongs to tick 1: with 3 words, tick 3 reads states_[2] and
    // tick 4 rests. For tick 0 the index would wrap round, so `out` is left as it was.
    if (tick == 0) return;
    apply_tick_state(states_[tick - 1], out);
  }

 private:
  // Not a copy: the run's record must outlive the clock.
  const std::vector<std::uint32_t>& states_;
  audio::RestingClock rest_;
};

// A growing string as a seekable file.
class StringSink final : public audio::SoundSink {
 public:
  explicit StringSink(std::string& bytes) : bytes_(bytes) {}
  std::int64_t length() override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t seek(std::int64_t offset, int whence) override {
    const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? at_ : length();
    // A seek before the start fails and leaves the position alone; one past the end is allowed.
    if (base + offset < 0) return -1;
    at_ = base + offset;
    return at_;
  }
  std::int64_t read(void* data, std::int64_t count) override {
    // Past the end the difference is negative, hence the clamp to 0.
    const std::int64_t n = std::max<std::int64_t>(0, std::min(count, length() - at_));
    if (n > 0) std::memcpy(data, bytes_.data() + at_, static_cast<std::size_t>(n));
    at_ += n;
    return n;
  }
  std::int64_t write(const void* data, std::int64_t count) override {
    const auto end = static_cast<std::size_t>(at_ + count);
    // Grows only, so overwriting earlier bytes keeps what follows them; a gap left by a seek past
    // the end fills with zeros.
    if (end > bytes_.size()) bytes_.resize(end);
    std::memcpy(bytes_.data() + at_, data, static_cast<std::size_t>(count));
    at_ += count;
    return count;
  }
  std::int64_t tell() override { return at_; }

 private:
  std::string& bytes_;
  std::int64_t at_ = 0;
};

}  // namespace

std::string wav_file(const RunRecord& run, std::uint32_t rate_hz, float volume,
                     audio::Transducer model) {
  std::string bytes;
  StringSink sink(bytes);
  audio::WavWriter writer(sink, rate_hz);
  audio::SoundRenderer renderer(rate_hz, volume, model);
  RecordedClock clock(run.tick_states);
  // As the headless export: the renderer's first latency() samples come before its sound of
  // period 0 and are dropped; the file ends as render_export_end ends it.
  const std::uint64_t latency = renderer.latency();
  const std::uint64_t total = renderer.samples_before(run.end_period) + latency;
  bytes.reserve(audio::wav_header_bytes + 3 * (total - latency) + 1);
  std::vector<float> samples(1 << 14);
  std::uint64_t written = 0;
  while (renderer.position() < total) {
    const std::uint64_t first = renderer.position();
    const auto frames = static_cast<std::size_t>(std::min<std::uint64_t>(samples.size(), total - first));
    renderer.render(samples.data(), frames, &clock, nullptr);
    // With a latency of 20000, the first block of 16384 is dropped whole and the second loses 3616
    // samples.
    const std::uint64_t skip = first < latency ? std::min<std::uint64_t>(latency - first, frames) : 0;
    writer.write(samples.data() + skip, frames - skip);
    // Counts kept samples only, so it ends at total - latency.
    written += frames - skip;
  }
  audio::render_export_end(renderer, run.end_period, written,
                           [&writer](const float* tail, std::size_t count) { writer.write(tail, count); });
  writer.finish();
  return bytes;
}

// Needs only the events and the end period, as midi_file does; the tick words may be empty.
std::string plot_file(const RunRecord& run, std::string_view title) {
  return record::piano_roll_svg(run.events.events, run.end_period, title);
}

std::string midi_file(const RunRecord& run, const std::string& track_name) {
  return record::midi_file(run.events.events, run.end_period, track_name);
}

}  // namespace platform::web
