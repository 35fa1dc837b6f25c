#include "app/web_page.h"

#include <emscripten.h>

#include <cstdint>
#include <string>

#include "app/key_script.h"
#include "platform/keys/pc_keys.h"
#include "platform/web/baked_font.h"
#include "platform/web/page_link.h"
#include "platform/web/web_host.h"
#include "services/program_end.h"
#include "services/runtime.h"

using platform::web::host_at;
using platform::web::page_host_ended;
using platform::web::page_host_started;
using platform::web::PageLink;

namespace app {

int run_web_page(const char* key_script, const services::Program& program, bool sound_runs_clock) {
  platform::web::WebConfig config;
  config.sound_runs_clock = sound_runs_clock;
  const std::string script = key_script != nullptr ? key_script : "";
  if (!script.empty()) {
    app::KeyScript parsed = app::parse_key_script(script);
    if (!parsed.error.empty()) {
      page_host_ended(nullptr, services::exit_status::usage, 0, ("keys: " + parsed.error).c_str());
      return services::exit_status::usage;
    }
    config.scripted_keys = std::move(parsed.keys);
  }
  const platform::display::PcFont font = platform::web::baked_pc_font();
  PageLink page;
  platform::web::WebHost host(page, font, std::move(config));
  page_host_started(&host);
  const services::RunEnd end = services::end_of_run([&] { return services::run_program(host, program); });
  // The last screen stays: the page keeps what it drew last.
  page_host_ended(&host, end.status, static_cast<double>(host.now()), end.reason.c_str());
  return end.status;
}

}  // namespace app

extern "C" {

EMSCRIPTEN_KEEPALIVE void web_key(void* host, const char* code, int mods, int down) {
  const auto key = platform::keys::key_position_from_dom_code(code);
  if (!key) return;
  if (down == 0) {
    host_at(host).key_up(*key);
    return;
  }
  platform::keys::KeyMods m;
  m.shift = (mods & 1) != 0;
  m.ctrl = (mods & 2) != 0;
  m.alt = (mods & 4) != 0;
  m.caps_lock = (mods & 8) != 0;
  m.num_lock = (mods & 16) != 0;
  host_at(host).key_down(*key, m);
}

/// The function key (1 to 10) that Esc and then the key of DOM code `code` stand for, typed
/// with NumLock as `mods` says (bit 16), as the terminal reads them; 0 for none. The page
/// asks here so that the rule has one home (platform/keys/pc_keys.h).
EMSCRIPTEN_KEEPALIVE int web_escape_key(const char* code, int mods) {
  const auto position = platform::keys::key_position_from_dom_code(code);
  const platform::keys::PcKey* key = position ? platform::keys::pc_key_at(*position) : nullptr;
  if (key == nullptr) return 0;
  const bool swapped = key->lock == platform::keys::Lock::num && (mods & 16) != 0;
  const platform::keys::Stroke& typed = swapped ? key->shift : key->plain;
  const platform::keys::PcKey* function = platform::keys::function_key_after_escape(typed.character);
  return function != nullptr ? static_cast<int>(function->position) - static_cast<int>(platform::keys::KeyPosition::f1) + 1 : 0;
}

/// The sound runs the ticks on `clock` (a live sound's, sound_clock()) from now on.
EMSCRIPTEN_KEEPALIVE void web_sound_clock(void* host, void* clock) {
  host_at(host).use_sound_clock(static_cast<platform::web::SoundClock*>(clock));
}

EMSCRIPTEN_KEEPALIVE int web_draw(void* host, std::uint8_t* rgba, int force) {
  return host_at(host).draw(rgba, force != 0) ? 1 : 0;
}

/// The cells as shown: 2,000 pairs of code and attribute, row by row (for the tests).
EMSCRIPTEN_KEEPALIVE const platform::Cell* web_cells(void* host) {
  return host_at(host).shown().cells.data();
}

/// The cursor as shown: row, column and look (0 as found, 1 hidden, 2 shown) in bytes 0-2.
EMSCRIPTEN_KEEPALIVE int web_cursor(void* host) {
  const platform::ScreenImage& shown = host_at(host).shown();
  return shown.cursor_row | shown.cursor_column << 8 | static_cast<int>(shown.cursor) << 16;
}

}  // extern "C"
