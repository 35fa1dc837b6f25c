#include "musicbox/kestrune.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "musicbox/tune_book.h"
#include "services/values.h"

namespace musicbox {

namespace {

// Where key number n's two-character field starts on row 25.
int key_field_column(float n) { return static_cast<int>(8 * n - 7); }

}  // namespace

// One straight procedure, as the music box has always been: its numbers are reals that only
// ever hold whole values, and the keyboard is read only between tunes, so keys typed while a
// tune is being handed over wait in the buffer and are thrown away before the next choice.
void kestrune(services::Runtime& rt) {
  services::Screen& screen = rt.screen;
  services::Keyboard& keyboard = rt.keyboard;

  screen.hide_key_labels();
  screen.set_colour(15, 1);
  screen.clear_screen();
  screen.set_colour(1, 7);
  const std::string title = "Simple Music Box. Press F1-F9 to play or F10 to quit.";
  screen.locate(1, 1, 0);
  screen.print_text(services::spaces(80));
  // 40 - 53 / 2 = 13.5, which goes to the even 14.
  const float title_column = 40.0f - static_cast<float>(title.size()) / 2.0f;
  screen.locate(1, static_cast<int>(services::round_half_even(title_column)));
  screen.print_text(title);
  screen.locate(25, 1);
  screen.print_text(services::spaces(80));
  screen.locate(25, 76);
  screen.print_text("Quit");

  for (;;) {
    screen.set_colour(14, 1);
    for (float n = 1; n <= 10; ++n) {
      screen.locate(25, key_field_column(n));
      screen.print_using("##", n);
    }
    while (!keyboard.poll_key().empty()) {
    }

    float key_number = 0;
    for (;;) {
      std::string key;
      while (key.size() < 2) key = keyboard.poll_key();
      key_number = static_cast<float>(static_cast<unsigned char>(key[1])) - 58.0f;
      if (key_number == 10) {
        screen.set_colour(7, 0);
        screen.clear_screen();
        services::end_program();
      }
      if (key_number >= 1 && key_number <= 9) break;
    }
    rt.data.restore_to(tune_start_line[static_cast<int>(key_number) - 1]);

    screen.set_colour(15, 1);
    screen.locate(25, key_field_column(key_number));
    screen.print_using("##", key_number);

    std::string item = rt.data.read_text();
    float code = static_cast<float>(services::text_value("&h" + item));
    while (code < 255) {
      // The codes of the tune book are whole and not negative; going through 64 bits keeps
      // any other value (another list) from overflowing the conversion.
      const auto whole = static_cast<std::int64_t>(code);
      const std::int64_t length_class = whole / 64;
      const float length = static_cast<float>(16.0 / std::pow(2.0, length_class));
      code = static_cast<float>(whole & 63);
      rt.music.play_music("L" + services::number_text(length) + "n" +
                          services::number_text(code));
      item = rt.data.read_text();
      code = static_cast<float>(services::text_value("&h" + item));
    }
  }
}

services::Program kestrune_program() {
  return services::Program{
      .module_name = "KESTRUNE",
      .keyboard_watch = false,
      .data = [] { return tune_book(); },
      .main = [](services::Runtime& rt) { kestrune(rt); },
  };
}

}  // namespace musicbox
