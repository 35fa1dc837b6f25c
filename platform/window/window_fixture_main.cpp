// A stand-in program for the window host's device tests: draws a known screen, then
// reports every keyboard event as "kind character scan" on standard output until Esc.
// "console" as the first argument also writes a console line at the cursor first, then
// shows the cursor again as a program's end does. "refused-after-end" ends the host at once,
// then has the X server refuse a request on a connection of its own, as one of SDL's can
// be refused while its teardown closes it: it says "ended well" if the process lived on.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/window/window_host.h"
#include "tests/support/wall_clock.h"

namespace {

using platform::Cell;
using test_support::WallClock;

void put(platform::ScreenImage& image, int row, int column, std::string_view text,
         std::uint8_t attribute) {
  for (char c : text) image.at(row, column++) = Cell{static_cast<std::uint8_t>(c), attribute};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    auto host = platform::window::open_window_host(std::make_unique<WallClock>());
    platform::ScreenImage image = host->initial_screen();
    image.cells.fill(Cell{32, 0x07});
    put(image, 10, 32, "Blue Ruzave Waltz", 0x0E);
    for (int column = 4; column <= 40; ++column) image.at(12, column) = Cell{219, 0x3F};
    image.at(12, 41) = Cell{221, 0x3F};
    for (int column = 42; column <= 76; ++column) image.at(12, column) = Cell{32, 0x3F};
    put(image, 14, 4, "Esc ends", 0x8F);  // blinking
    image.cursor_row = 23;
    image.cursor_column = 1;
    image.cursor = platform::CursorLook::hidden;
    host->present(image);
    if (argc > 1 && std::strcmp(argv[1], "console") == 0) {
      host->write_console("\r\nHit any key\r\n");
      // What the end actions do next: show the cursor again, nothing else changed.
      image.cursor = platform::CursorLook::shown;
      host->present(image);
    }
    if (argc > 1 && std::strcmp(argv[1], "refused-after-end") == 0) {
      host.reset();
      Display* display = XOpenDisplay(nullptr);
      if (display == nullptr) return 4;
      XEvent event{};
      event.type = ClientMessage;
      event.xclient.format = 32;
      // No such window: the server refuses the request (BadWindow, X_SendEvent).
      XSendEvent(display, 0x1fffffff, False, NoEventMask, &event);
      XSync(display, False);
      std::printf("ended well\n");
      return 0;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
      platform::WaitFor what;
      what.key_event = true;
      host->wait(what);
      while (auto event = host->next_key_event()) {
        std::printf("%d %d %d\n", static_cast<int>(event->kind), event->character, event->scan);
        std::fflush(stdout);
        if (event->kind == platform::KeyEvent::Kind::keystroke && event->character == 27) return 0;
      }
    }
  } catch (const platform::RunStopped& stopped) {
    std::printf("stopped %d %s\n", stopped.exit_status(), stopped.what());
    return stopped.exit_status();
  } catch (const platform::SetupFailed& failed) {
    std::fprintf(stderr, "%s\n", failed.what());
    return 3;
  }
}
