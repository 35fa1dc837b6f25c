// play_music on arbitrary texts against a headless tone queue. Each line of the input is
// one play_music call, so the music state that lasts between calls is exercised too. The
// allowed outcomes are a normal return and run-time errors 5, 7 and 13; every entry the
// playback clock starts must be soundable, the queue never holds more than 38 entries, and
// virtual time is bounded so that long music ends in order rather than as a hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "services/keyboard.h"
#include "services/music.h"
#include "services/program_end.h"
#include "services/tone_queue.h"
#include "tests/support/checking_host.h"

namespace {

// Ten minutes of music in virtual time: far beyond any tune, small enough to stay quick.
constexpr std::uint64_t budget_periods = 600 * platform::timer_hz;

const services::MusicVariables& variables() {
  static const services::MusicVariables vars = {
      {"TUNE", std::string("L8CDEC")},
      {"SELF", std::string("XSELF;")},  // nests until error 7
      {"EMPTY", std::string("")},
      {"BAD", std::string("Q")},
      {"NOTE", 25.0},
      {"HALF", 2.5},
      {"NEG", -3.5},
      {"HUGE", 1e30},
  };
  return vars;
}

void check_queue(const services::ToneQueue& queue) {
  if (queue.queued_entries() < 0 || queue.queued_entries() > services::tone_queue_capacity) {
    fuzz::finding("queue holds an impossible number of entries", queue.queued_entries());
  }
  if (queue.pending_notes() < 0 || queue.pending_notes() > queue.queued_entries()) {
    fuzz::finding("pending notes out of step with the queue", queue.pending_notes(),
                  queue.queued_entries());
  }
  if (queue.remaining_ticks() < 0 || queue.remaining_ticks() > 65535) {
    fuzz::finding("remaining ticks out of range", queue.remaining_ticks());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::MusicRig rig(budget_periods);
  services::ToneQueue& queue = rig.queue;
  services::MusicPlayer& player = rig.player;
  std::string_view line;  // the call now being performed
  try {
    std::size_t start = 0;
    while (start <= input.size()) {
      const std::size_t end = std::min(input.find('\n', start), input.size());
      line = input.substr(start, end - start);
      player.play_music(line, variables());
      check_queue(queue);
      // In foreground mode a call returns only when the queue is no longer busy.
      if (queue.mode() == services::PlaybackMode::foreground && queue.busy()) {
        fuzz::finding("foreground play_music returned with the queue busy",
                      queue.pending_notes(), queue.remaining_ticks());
      }
      const auto& s = player.state();
      if (s.octave > 6 || s.default_length < 1 || s.default_length > 64 || s.tempo < 32) {
        fuzz::finding("music state out of range", s.octave, s.default_length);
      }
      start = end + 1;
    }
  } catch (const services::MusicError& e) {
    if (e.number() != 5 && e.number() != 7 && e.number() != 13) {
      fuzz::finding("play_music raised an unexpected error", e.number());
    }
    // The report points at a command that is there: at least one character of the call.
    const services::MusicFault& fault = e.fault();
    if (!(fault.command_start < fault.command_end && fault.command_end <= line.size()) ||
        fault.reason.empty()) {
      fuzz::finding("a fault outside its call, or without a reason", fault.command_start,
                    fault.command_end);
    }
    check_queue(queue);
  } catch (const services::RunTimeError& e) {
    fuzz::finding("play_music raised an error without its place", e.number());
  } catch (const platform::RunStopped& e) {
    // Only the budget may stop a run: anything else (the headless idle end) means a wait
    // on nothing, which on a real host would never return.
    if (e.exit_status() != fuzz::budget_spent) fuzz::finding("wait on nothing", e.exit_status());
  }
  queue.stop_sound();
  if (queue.queued_entries() != 0 || queue.pending_notes() != 0 || queue.remaining_ticks() != 0) {
    fuzz::finding("stop_sound left something queued", queue.queued_entries());
  }
  return 0;
}
