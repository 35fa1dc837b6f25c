// The speaker page's entry: plays the text box's MusicStrings, one call per line as the
// command plays a file's lines, with the variables box's NAME=VALUE lines as its --let
// definitions, on the web host, and reports a string that fails as the command does.
#include <emscripten.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/quote.h"
#include "platform/audio/sound_renderer.h"
#include "platform/record/piano_roll.h"
#include "platform/web/baked_font.h"
#include "platform/web/page_files.h"
#include "platform/web/page_link.h"
#include "platform/web/web_host.h"
#include "services/program_end.h"
#include "speaker/midi_import.h"
#include "speaker/player.h"

using platform::web::page_host_ended;
using platform::web::page_host_started;
using platform::web::PageLink;

namespace {

// As the command names itself: in its reports, the piano roll's title and the MIDI track's name.
constexpr const char* program_name = "speaker";

// The player of the run now going, for the page's highlight of what sounds.
EM_JS(void, page_speaker_started, (speaker::Player* player), { Module.webSpeakerStarted(player); });

// The roll drawn as the run goes (web_speaker_plot), living as long as the run.
struct LiveRoll {
  platform::record::PianoRollLive roll;
  std::size_t taken = 0;  // of the host's events
};

EM_JS(void, page_speaker_roll, (LiveRoll* roll), { Module.webSpeakerRoll(roll); });

// Where the call that failed failed: its line, and the command's bytes in that line.
EM_JS(void, page_speaker_failed, (int line, int start, int end), {
  Module.webSpeakerFailed(line, start, end);
});

// The definitions, one a line (blank lines skipped), as the command's --let options;
// an empty string, or the first one's complaint.
std::string define_all(services::MusicVariables& variables, std::string_view lines) {
  std::string problem;
  speaker::for_each_line(lines, [&](std::string_view line, std::size_t) {
    if (line.find_first_not_of(" \t") != std::string_view::npos) problem = speaker::define_variable(variables, line);
    return problem.empty();
  });
  return problem;
}

// `bytes` in memory the page frees with _free, its length in *length; nullptr when that
// memory cannot be had.
char* handed_to_page(const std::string& bytes, int* length) {
  char* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, bytes.data(), bytes.size());
  copy[bytes.size()] = '\0';
  *length = static_cast<int>(bytes.size());
  return copy;
}

// The files the page offers, in the order of its buttons.
enum class PageFile { wav = 0, plot = 1, midi = 2 };

}  // namespace

extern "C" {

/// Plays `text` (`length` bytes of UTF-8, NULs and all, as a file's bytes) to its end or
/// until web_stop, with the variables of `lets`; returns 0, 1 for a MusicString that failed
/// (the report is the page's message), 2 for a definition that is wrong, or 130 when
/// stopped.
EMSCRIPTEN_KEEPALIVE int web_speaker_play(const char* text, int length, const char* lets,
                                          int lets_length) {
  const std::string_view calls(text, static_cast<std::size_t>(length));
  services::MusicVariables variables;
  const std::string problem =
      define_all(variables, std::string_view(lets, static_cast<std::size_t>(lets_length)));
  const platform::display::PcFont font = platform::web::baked_pc_font();
  PageLink page;
  platform::web::WebConfig config;
  config.record = true;
  platform::web::WebHost host(page, font, std::move(config));
  LiveRoll roll;
  page_speaker_roll(&roll);
  page_host_started(&host);
  if (!problem.empty()) {
    page_host_ended(&host, services::exit_status::usage, static_cast<double>(host.now()),
                    (std::string(program_name) + ": " + problem + "\n").c_str());
    return services::exit_status::usage;
  }
  std::string message;
  const services::RunEnd end = services::end_of_run([&] {
    speaker::Player player(host, std::move(variables));
    page_speaker_started(&player);
    try {
      player.play_lines(calls);
      player.finish();
    } catch (const speaker::Failed& failed) {
      const speaker::Failure& f = failed.failure();
      message = speaker::failure_report(program_name, f);
      page_speaker_failed(static_cast<int>(f.origin.number), static_cast<int>(f.start),
                          static_cast<int>(f.end));
      return services::exit_status::run_time_error;
    }
    return services::exit_status::normal_end;
  });
  // The page's own stop needs no words; a run that could not go on says why.
  if (end.how == services::RunEnd::How::failed) message = std::string(program_name) + ": " + end.reason + "\n";
  page_host_ended(&host, end.status, static_cast<double>(host.now()), message.c_str());
  return end.status;
}

/// What sounds now: writes its line and the command's bytes in that line to out[0..2] and
/// returns 1, or returns 0 when nothing sounds.
EMSCRIPTEN_KEEPALIVE int web_speaker_sounding(const speaker::Player* player, int* out) {
  if (player == nullptr) return 0;
  const speaker::Sounding now = player->sounding();
  if (!now.playing) return 0;
  out[0] = static_cast<int>(now.origin.number);
  out[1] = static_cast<int>(now.command_start);
  out[2] = static_cast<int>(now.command_end);
  return 1;
}

/// The last system of the piano roll of what has sounded up to `end_period` on `host` (the
/// run now going, whose `roll` the page was given), as SVG text in memory the page frees
/// with _free: it costs what that system shows, not the run so far.
EMSCRIPTEN_KEEPALIVE char* web_speaker_plot(LiveRoll* roll, void* host, double end_period) {
  const std::vector<platform::record::SoundEvent>& events = platform::web::host_at(host).sounded();
  for (; roll->taken < events.size(); ++roll->taken) roll->roll.add(events[roll->taken]);
  int length = 0;
  try {
    return handed_to_page(roll->roll.last_system_svg(static_cast<std::uint64_t>(end_period), program_name),
                          &length);
  } catch (const std::exception&) {
    return nullptr;  // no memory for it: the roll waits for the next drawing
  }
}

/// What the run on `host` kept, taken as it ends (from the page's webHostEnded), for its
/// files; web_speaker_forget lets it go.
EMSCRIPTEN_KEEPALIVE platform::web::RunRecord* web_speaker_keep(void* host) {
  return new platform::web::RunRecord(platform::web::host_at(host).take_record());
}

EMSCRIPTEN_KEEPALIVE void web_speaker_forget(platform::web::RunRecord* run) { delete run; }

/// File `kind` of a kept run (0 the WAV file at `rate_hz` with speaker model `model`, 1 the
/// piano roll, 2 the MIDI file), byte for byte as the command's --export and --plot write
/// them for the same
/// run, in memory the page frees with _free; its length goes to *length. nullptr for a
/// kind it does not know, a rate the command refuses too, or when the memory cannot be had.
EMSCRIPTEN_KEEPALIVE char* web_speaker_file(const platform::web::RunRecord* run, int kind,
                                            int rate_hz, int model, int* length) {
  try {
    switch (static_cast<PageFile>(kind)) {
      case PageFile::wav:
        return handed_to_page(platform::web::wav_file(*run, static_cast<std::uint32_t>(rate_hz),
                                                      platform::audio::default_volume,
                                                      platform::audio::transducer_at(model)),
                              length);
      case PageFile::plot:
        return handed_to_page(platform::web::plot_file(*run, program_name), length);
      case PageFile::midi:
        return handed_to_page(platform::web::midi_file(*run, program_name), length);
    }
  } catch (const std::exception&) {
    // A rate the renderer does not take, a run too long for MIDI, or no memory for the
    // file: the page says so.
  }
  return nullptr;
}

/// A MIDI file's tune (`length` bytes, as `name` was dropped or opened) as the text of
/// speaker --import --export=FILE.txt, in memory the page frees with _free; *failed is 1
/// when the text is instead the one line saying what is wrong with the file and where, 2
/// when it says the page's memory ran out reading it, 3 when it says the file, a MIDI
/// file, holds no note to play (all on the drums, say).
EMSCRIPTEN_KEEPALIVE char* web_speaker_import(const unsigned char* bytes, int length, const char* name,
                                              int arpeggio, int* failed) {
  speaker::ImportOptions options;
  options.arpeggio = arpeggio != 0;
  int size = 0;
  const auto refused = [&](std::string_view why) {
    return handed_to_page(std::string(program_name) + ": --import: " + common::quote_for_message(name) + ": " +
                              std::string(why),
                          &size);
  };
  try {
    *failed = 0;
    return handed_to_page(speaker::import_midi_text(std::span<const unsigned char>(bytes, static_cast<std::size_t>(length)),
                                                    name, options),
                          &size);
  } catch (const std::bad_alloc&) {
    // The page's memory is full: said in words, not by the exception's name. What the
    // import held is let go by now, so the line itself finds room.
    *failed = 2;
    return refused("out of memory reading it");
  } catch (const speaker::NothingToImport& e) {
    *failed = 3;
    return refused(e.what());
  } catch (const std::exception& e) {
    *failed = 1;
    return refused(e.what());
  }
}

/// The line for a MIDI file the page could not hand to the module, for `why`, as the
/// command says a file it cannot read.
EMSCRIPTEN_KEEPALIVE char* web_speaker_unreadable(const char* name, const char* why) {
  int size = 0;
  return handed_to_page(std::string(program_name) + ": --import: " + common::quote_for_message(name) +
                            ": cannot read it: " + why,
                        &size);
}

}  // extern "C"
