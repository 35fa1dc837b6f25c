/*
 * Plays a fixed tune of 137 notes while a bar on the screen counts them. The main procedure reads
 * the numbered data lines into two arrays before the first sound. Each pass of its loop then draws
 * the bar, polls for a key and sounds one note; a key or the last note leads to the same closing
 * step.
 */
#include "waltz/taskilor.h"

#include <cmath>
#include <cstdint>

#include "services/program_end.h"
#include "waltz/waltz_display.h"

namespace waltz {

const std::array<services::DataLine, 12> taskilor_tune_lines{{
    {367, " 180,100,180,100,254"},
    {368, " 128,102,85,64,51,42,45,42,45,42,64,51"},
    {369, " 85,85,76,68,64,57,51,57,48,51,57,64"},
    {370, " 68,42,45,48,51,54,57,60,64,68,72,76"},
    {371, " 76,85,92,85,76,85,68,76,85,96,102,114"},
    {372, " 128,102,85,64,51,42,45,42,45,42,64,51"},
    {373, " 85,85,76,68,64,57,51,57,48,51,57,64"},
    {374, " 68,42,45,48,51,54,57,60,64,68,72,76"},
    {375, " 76,85,92,85,76,85,68,76,85,96,102,114"},
    {376, " 128,102,85,64,51,42,48,57,68,85,96,114"},
    {377, " 128,102,85,64,51,42,48,57,68,85,96,114"},
    {378, " 128,102,85,64,51,42,32,64,42,85,51,102,64,1,25,1,64"},
}};

services::DataList taskilor_tune() {
  return services::DataList(taskilor_tune_lines);
}

void taskilor(services::Runtime& rt) {
  services::Screen& screen = rt.screen;
  WaltzDisplay display(screen, "Viroriian Waltz");
  constexpr int notes = 137;
  // Numbered from 1, as the tune counts its notes; entry 0 is never used.
  std::array<std::int16_t, notes + 1> note_length{};
  std::array<std::int16_t, notes + 1> note_divisor{};

  screen.clear_screen();
  for (int k = 1; k <= notes; ++k) note_length[k] = 50;
  rt.data.restore_to(367);
  // Replaces the default 50 for notes 133 to 137: 180 gives 11 ticks, 100 gives 6 and 254 gives
  // 15.
  for (int k = 1; k <= 5; ++k) note_length[132 + k] = rt.data.read_number();
  rt.data.restore_to(368);
  // Reading runs on across the lines: ten of 12 divisors and one of 17 make 137.
  for (int k = 1; k <= notes; ++k) note_divisor[k] = rt.data.read_number();

  display.show_title(notes);
  for (int i = 1; i <= notes; ++i) {
    // Drawn before the poll, so a key leaves the bar counting a note that is not sounded.
    display.show_progress(static_cast<std::int16_t>(i));
    if (!rt.keyboard.poll_key().empty()) break;
    // A divisor of 0 has no frequency; it is reported as a misuse rather than divided by.
    if (note_divisor[i] == 0) services::raise_error(5);
    // Both divisions drop their fraction: 32000 / 42 is 761, 50 sixteenths are 3 ticks.
    const double frequency = std::floor(32000.0 / note_divisor[i]);
    const float ticks = static_cast<float>(std::floor(note_length[i] / 16.0));
    rt.tones.sound_tone(static_cast<int>(frequency), ticks);
  }

  end_waltz(rt);
}

services::Program taskilor_program() {
  return services::Program{
      .module_name = "TASKILOR",
      .keyboard_watch = true,
      .data = [] { return taskilor_tune(); },
      .main = [](services::Runtime& rt) { taskilor(rt); },
  };
}

}  // namespace waltz
