// The speaker page's entry: plays the text box's MusicStrings, one call per line as the
// command plays a file's lines, with the variables box's NAME=VALUE lines as its --let
// definitions, on the web host, and reports a string that fails as the command does.
#include <emscripten.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/record/piano_roll.h"
#include "platform/web/baked_font.h"
#include "platform/web/page_link.h"
#include "platform/web/web_host.h"
#include "speaker/player.h"

using platform::web::page_host_ended;
using platform::web::page_host_started;
using platform::web::PageLink;

namespace {

// The player of the run now going, for the page's highlight of what sounds.
EM_JS(void, page_speaker_started, (speaker::Player* player), { Module.webSpeakerStarted(player); });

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
  page_host_started(&host);
  int status = 0;
  std::string message;
  if (!problem.empty()) {
    page_host_ended(&host, 2, static_cast<double>(host.now()), ("speaker: " + problem + "\n").c_str());
    return 2;
  }
  try {
    speaker::Player player(host, std::move(variables));
    page_speaker_started(&player);
    try {
      player.play_lines(calls);
      player.finish();
    } catch (const speaker::Failed& failed) {
      const speaker::Failure& f = failed.failure();
      status = 1;
      message = speaker::failure_report("speaker", f);
      page_speaker_failed(static_cast<int>(f.origin.number), static_cast<int>(f.start),
                          static_cast<int>(f.end));
    }
  } catch (const platform::RunStopped& stop) {
    status = stop.exit_status();
  }
  page_host_ended(&host, status, static_cast<double>(host.now()), message.c_str());
  return status;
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

/// The piano roll of what has sounded up to `end_period` on `host` (a running or just
/// ended play), as SVG text in memory the page frees with _free.
EMSCRIPTEN_KEEPALIVE char* web_speaker_plot(void* host, double end_period) {
  const std::string svg = platform::record::piano_roll_svg(
      platform::web::host_at(host).sounded(), static_cast<std::uint64_t>(end_period), "speaker");
  char* text = static_cast<char*>(std::malloc(svg.size() + 1));
  if (text != nullptr) std::memcpy(text, svg.c_str(), svg.size() + 1);
  return text;
}

}  // extern "C"
