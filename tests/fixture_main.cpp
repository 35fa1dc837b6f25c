// A test fixture, not a shipped program: draws a line, then answers scripted keys so the
// whole-system tests can check the launcher, the frame, dumps, traces and exit statuses.
//   any key: shows its key text's codes on row 3
//   F2: also sounds 440 Hz for one clock tick
//   F3: also raises run-time error 5
//   F4: also sends the process the signal numbered in FIXTURE_SIGNAL
//   Esc: ends the program
#include <csignal>
#include <cstdlib>
#include <string>

#include "app/launcher.h"
#include "services/runtime.h"

namespace {

void fixture_main(services::Runtime& rt) {
  rt.screen.clear_screen();
  rt.screen.set_colour(14, 1);
  rt.screen.locate(1, 1);
  rt.screen.print_text("Fixture ready");
  for (;;) {
    std::string key;
    while ((key = rt.keyboard.poll_key()).empty()) {
    }
    rt.screen.set_colour(15, 4);
    rt.screen.locate(3, 1);
    std::string codes = "Key";
    for (unsigned char c : key) codes += services::number_text(static_cast<std::int16_t>(c));
    rt.screen.print_text(codes + "   ");
    if (key == std::string("\0<", 2)) rt.tones.sound_tone(440, 1);
    if (key == std::string("\0=", 2)) services::raise_error(5);
    if (key == std::string("\0>", 2)) {
      if (const char* sig = std::getenv("FIXTURE_SIGNAL")) ::raise(std::atoi(sig));
    }
    if (key == "\x1b") services::end_program();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const services::Program program{
      .module_name = "FIXTURE1",
      .keyboard_watch = false,
      .data = [] { return services::DataList{}; },
      .main = fixture_main,
  };
  return app::launch(argc, argv, program);
}
