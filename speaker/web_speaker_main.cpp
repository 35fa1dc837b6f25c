// The speaker page's entry: plays the text box's MusicStrings, one call per line as the
// command plays a file's lines, on the web host, and reports a string that fails as the
// command does.
#include <emscripten.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/web/baked_font.h"
#include "platform/web/page_link.h"
#include "platform/record/piano_roll.h"
#include "platform/web/web_host.h"
#include "speaker/player.h"

using platform::web::page_host_ended;
using platform::web::page_host_started;
using platform::web::PageLink;

extern "C" {

/// Plays `text` to its end (or until web_stop); returns 0, 1 for a MusicString that
/// failed (the report is the page's message), or 130 when stopped.
EMSCRIPTEN_KEEPALIVE int web_speaker_play(const char* text) {
  const platform::display::PcFont font = platform::web::baked_pc_font();
  PageLink page;
  platform::web::WebConfig config;
  config.record = true;
  platform::web::WebHost host(page, font, std::move(config));
  page_host_started(&host);
  int status = 0;
  std::string message;
  try {
    speaker::Player player(host, {});
    try {
      player.play_lines(text != nullptr ? text : "");
      player.finish();
    } catch (const speaker::Failed& failed) {
      status = 1;
      message = speaker::failure_report("speaker", failed.failure());
    }
  } catch (const platform::RunStopped& stop) {
    status = stop.exit_status();
  }
  page_host_ended(&host, status, static_cast<double>(host.now()), message.c_str());
  return status;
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
