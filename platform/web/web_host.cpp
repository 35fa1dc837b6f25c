#include "platform/web/web_host.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "platform/web/tick_state.h"

namespace platform::web {

namespace {

constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();
constexpr int cell_width = screen_cell_width;
constexpr int pixels_wide = screen_pixels_wide;
constexpr int pixels_high = screen_pixels_high;

}  // namespace

WebHost::WebHost(Page& page, const display::PcFont& font, WebConfig config)
    : page_(page), font_(font), config_(std::move(config)),
      pixels_(static_cast<std::size_t>(pixels_wide) * pixels_high) {
  // Enough for every tick of the lead and then some: no growth while the sound runs.
  unsent_.reserve(1024);
}

WebHost::~WebHost() = default;

std::uint64_t WebHost::now() { return now_; }

bool WebHost::key_ready() const {
  if (config_.scripted_keys.empty()) return !events_.empty();
  return next_scripted_ < config_.scripted_keys.size() &&
         config_.scripted_keys[next_scripted_].at <= now_;
}

std::uint32_t WebHost::playback_lead_ticks() const {
  return config_.sound_runs_clock ? sound_clock_lead_ticks : 0;
}

void WebHost::run_tick() {
  const std::uint64_t tick = ++ticks_run_;
  // As the renderer does: what an entry did is news of this tick only.
  output_.entry_started = false;
  output_.entry_is_note = false;
  output_.entry_length = 0;
  output_.switched_off = false;
  if (clock_ != nullptr) clock_->playback_tick(tick, output_);
  const std::uint32_t state = tick_state(output_);
  if (config_.record) {
    record::record_tick(record_.events, tick, output_);
    record_.tick_states.push_back(state);
  }
  unsent_.push_back(state);
  if (unsent_.size() == unsent_.capacity()) flush_ticks();
}

void WebHost::flush_ticks() {
  if (unsent_.empty()) return;
  page_.send_ticks(first_unsent_, unsent_.data(), unsent_.size());
  first_unsent_ += unsent_.size();
  unsent_.clear();
}

// Moves the clock to `target` (never past what the worklet has granted), running every
// tick boundary up to and including it, in the headless host's order.
void WebHost::advance_to(std::uint64_t target) {
  target = std::min(target, granted_);
  if (target <= now_) return;
  const std::uint64_t wanted = target / playback_tick_periods;
  if (sound_clock_ != nullptr) {
    // The sound has run these ticks already (granted_ stays within them).
    ticks_run_ = wanted;
    now_ = target;
    return;
  }
  while (ticks_run_ < wanted) run_tick();
  now_ = target;
  flush_ticks();
}

void WebHost::wait(const WaitFor& what) {
  const std::uint64_t ticks_at_call = ticks_run_;
  for (;;) {
    if (stop_status_ != 0) throw RunStopped(stop_status_, stop_reason_);
    if (what.key_event && key_ready()) return;
    if (what.deadline && *what.deadline <= now_) return;
    if (what.tick && ticks_run_ > ticks_at_call) return;
    if (!what.key_event && !what.tick && !what.deadline) return;  // nothing to wait for

    std::uint64_t target = never;
    if (what.key_event && next_scripted_ < config_.scripted_keys.size())
      target = config_.scripted_keys[next_scripted_].at;
    if (what.tick) target = std::min(target, (ticks_run_ + 1) * playback_tick_periods);
    if (what.deadline) target = std::min(target, *what.deadline);
    // Waiting for a key alone, the clock still runs: the sound plays on meanwhile.
    if (target == never) target = granted_;
    if (std::min(target, granted_) > now_) {
      advance_to(target);
      continue;
    }
    page_.block();
  }
}

ScreenImage WebHost::initial_screen() { return display::blank_screen(); }

void WebHost::present(const ScreenImage& image) { shown_.present(image); }

std::optional<KeyEvent> WebHost::next_key_event() {
  if (!config_.scripted_keys.empty()) {
    if (!key_ready()) return std::nullopt;
    return config_.scripted_keys[next_scripted_++].event;
  }
  if (events_.empty()) return std::nullopt;
  const KeyEvent event = events_.front();
  events_.pop_front();
  return event;
}

void WebHost::write_console(std::string_view bytes) {
  for (const char byte : bytes) shown_.teletype(static_cast<std::uint8_t>(byte));
}

bool WebHost::console_redirected() { return false; }

void WebHost::attach_playback(PlaybackClock* clock) {
  if (clock == nullptr && clock_ != nullptr && output_.speaker_on && config_.record) {
    // As the headless host records it: the end's stop_sound is taken by the clock at its
    // next tick, which a run that ends here never reaches; the speaker goes off there.
    TickOutput off;
    off.switched_off = true;
    record::record_tick(record_.events, ticks_run_ + 1, off);
  }
  if (sound_clock_ != nullptr) {
    if (clock == nullptr && clock_ != nullptr) run_through_next_tick();
    sound_clock_->attach(clock);
  }
  clock_ = clock;
}

// As the SDL device does: a queue being removed has just been told its last word (the end's
// stop_sound), which the sound takes at its next tick; removed before that, the last note
// would hold to the end of the sound and be cut off there. A sound that does not run (a
// context the browser suspended) is not waited for long.
void WebHost::run_through_next_tick() {
  const std::uint64_t past = sound_clock_->ticks_run() + 1;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (sound_clock_->ticks_run() < past && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void WebHost::use_sound_clock(SoundClock* clock) {
  sound_clock_ = clock;
  granted_ = now_;
  ticks_run_ = now_ / playback_tick_periods;
  clock->attach(clock_);
}

RunRecord WebHost::take_record() {
  RunRecord taken = std::move(record_);
  taken.end_period = now_;
  record_ = RunRecord{};
  return taken;
}

void WebHost::key_down(keys::KeyPosition key, const keys::KeyMods& mods) {
  if (const auto event = keys_.key_down(key, mods); event && config_.scripted_keys.empty())
    events_.push_back(*event);
}

void WebHost::key_up(keys::KeyPosition key) {
  if (const auto event = keys_.key_up(key); event && config_.scripted_keys.empty())
    events_.push_back(*event);
}

void WebHost::stop(int status, std::string reason) {
  if (stop_status_ != 0) return;  // the first reason stands
  stop_status_ = status;
  stop_reason_ = std::move(reason);
}

void WebHost::audio_started(std::uint32_t rate_hz, std::uint64_t lead) {
  rate_hz_ = rate_hz;
  lead_ = std::min(lead, lead_limit);
}

void WebHost::rendered(std::uint64_t samples) {
  if (rate_hz_ == 0) return;
  if (sound_clock_ != nullptr) {
    // The clock is the sound's: up to the samples rendered, within the ticks run.
    const std::uint64_t ticked = (sound_clock_->ticks_run() + 1) * playback_tick_periods - 1;
    granted_ = std::max(granted_, std::min(sample_period(samples, rate_hz_), ticked));
    return;
  }
  granted_ = std::max(granted_, sample_period(samples + lead_, rate_hz_));
}

bool WebHost::draw(std::uint8_t* rgba, bool force) {
  const display::BlinkPhase phase = display::blink_phase(now_);
  if (!force && drawn_ && display::looks_the_same(*drawn_, drawn_phase_, shown_.image(), phase)) {
    return false;
  }
  drawn_ = shown_.image();
  drawn_phase_ = phase;
  display::draw_screen(shown_.image(), font_, phase, cell_width, pixels_);
  for (const std::uint32_t argb : pixels_) {
    *rgba++ = static_cast<std::uint8_t>(argb >> 16);
    *rgba++ = static_cast<std::uint8_t>(argb >> 8);
    *rgba++ = static_cast<std::uint8_t>(argb);
    *rgba++ = static_cast<std::uint8_t>(argb >> 24);
  }
  return true;
}

}  // namespace platform::web
