#include "services/runtime.h"

#include <exception>
#include <utility>

namespace services {

namespace {

/// The closing prompt's pause before its key wait: long enough that a key still held
/// down from the program's last moments is typed ahead, not taken as the answer.
constexpr std::uint64_t prompt_pause_periods = platform::timer_hz / 5;

void closing_prompt(platform::Host& host, Keyboard& keyboard) {
  host.write_console("\r\nHit any key to return to system");
  platform::WaitFor pause;
  pause.deadline = host.now() + prompt_pause_periods;
  while (host.now() < *pause.deadline) host.wait(pause);
  keyboard.discard_typed_ahead();
  keyboard.await_any_key();
  host.write_console("\r\n");
}

}  // namespace

Runtime::Runtime(platform::Host& host, bool keyboard_watch, DataList data_list)
    : screen(host),
      keyboard(host, keyboard_watch),
      tones(host, keyboard),
      music(tones, keyboard),
      data(std::move(data_list)) {
  keyboard.set_playing_probe([this] { return tones.playing(); });
}

int run_program(platform::Host& host, const Program& program) {
  Runtime runtime(host, program.keyboard_watch, program.data ? program.data() : DataList{});
  int status = exit_status::normal_end;
  std::exception_ptr escaped;  // a way out that is not the program's own: handed on after
  try {
    if (program.main) program.main(runtime);
  } catch (const ProgramEnded&) {
  } catch (const RunTimeError& error) {
    status = exit_status::run_time_error;
    try {
      host.write_console(error_report(error.number(), program.module_name, error.site()));
      // Whatever is still queued must not sound on under the prompt.
      runtime.tones.stop_sound();
      if (!host.console_redirected()) closing_prompt(host, runtime.keyboard);
    } catch (...) {
      escaped = std::current_exception();
    }
  } catch (...) {
    escaped = std::current_exception();
  }
  runtime.tones.stop_sound();
  runtime.screen.show_cursor_again();
  if (escaped) std::rethrow_exception(escaped);
  return status;
}

}  // namespace services
