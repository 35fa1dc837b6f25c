// A small program for the terminal host's own tests: draws a known screen, shows each key
// it gets, counts time with deadline waits and ends on q; c raises SIGSEGV, n faults, and
// with --error, e writes an error report and waits for a key.
// It keeps time on the wall clock so the tests need no sound device.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/terminal/terminal_host.h"
#include "tests/support/wall_clock.h"

namespace {

using test_support::WallClock;

void put(platform::ScreenImage& image, int row, int column, const std::string& text,
         std::uint8_t attribute) {
  for (char c : text) {
    if (column > platform::screen_columns) break;
    image.at(row, column++) = platform::Cell{static_cast<std::uint8_t>(c), attribute};
  }
}

int run(platform::Host& host, bool error_mode) {
  platform::ScreenImage image = host.initial_screen();
  for (auto& cell : image.cells) cell = platform::Cell{' ', 0x07};
  put(image, 1, 1, std::string(80, ' '), 0x1F);
  put(image, 1, 1, "Fixture ready", 0x1F);
  image.at(2, 1) = {219, 0x1E};
  image.at(2, 2) = {221, 0x1E};
  put(image, 3, 1, "brown", 0x60);
  put(image, 4, 1, "blink", 0x9C);
  image.at(25, 80) = {'Z', 0x71};
  image.cursor_row = 23;
  image.cursor_column = 1;
  image.cursor = platform::CursorLook::hidden;
  host.present(image);

  const std::uint64_t tenth = platform::timer_hz / 10;
  std::uint64_t next = host.now() + tenth;
  int count = 0, ticks = 0;
  for (;;) {
    host.wait(platform::WaitFor{.key_event = true, .tick = false, .deadline = next});
    if (host.now() >= next) {
      next += tenth;
      put(image, 7, 1, "time " + std::to_string(++ticks), 0x07);
      host.present(image);
    }
    while (auto key = host.next_key_event()) {
      ++count;
      put(image, 5, 1,
          "key " + std::to_string(count) + " kind " + std::to_string(int(key->kind)) + " char " +
              std::to_string(key->character) + " scan " + std::to_string(key->scan) + "      ",
          0x07);
      host.present(image);
      if (key->character == 'q') {
        image.cursor = platform::CursorLook::shown;
        host.present(image);
        return 0;
      }
      if (key->character == 'c') {
        std::raise(SIGSEGV);
      }
      if (key->character == 'n') {
        int* volatile nowhere = nullptr;
        *nowhere = 1;  // a real fault, not a sent signal
      }
      if (error_mode && key->character == 'e') {
        host.write_console("\r\nIllegal function call in module FIXTURE at address 0000:0000\r\n");
        if (!host.console_redirected()) {
          host.write_console("\r\nHit any key to return to system");
          while (!host.next_key_event()) host.wait(platform::WaitFor{.key_event = true, .tick = false, .deadline = {}});
          host.write_console("\r\n");
        }
        return 1;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool error_mode = argc > 1 && std::strcmp(argv[1], "--error") == 0;
  int status = 0;
  std::string reason;
  std::string console_failure;
  try {
    auto host = platform::terminal::open_terminal_host(std::make_unique<WallClock>());
    try {
      status = run(*host, error_mode);
    } catch (const platform::RunStopped& stopped) {
      status = stopped.exit_status();
      reason = stopped.what();
    }
    console_failure = host->console_failure();
  } catch (const platform::SetupFailed& failed) {
    std::fprintf(stderr, "terminal_fixture: %s\n", failed.what());
    return 3;
  }
  if (!reason.empty()) std::fprintf(stderr, "terminal_fixture: %s\n", reason.c_str());
  if (!console_failure.empty()) std::fprintf(stderr, "terminal_fixture: %s\n", console_failure.c_str());
  return status;
}
