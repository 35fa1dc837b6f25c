#include "waltz/morvante.h"

#include <cmath>

#include "services/program_end.h"
#include "services/values.h"
#include "waltz/waltz_display.h"

namespace waltz {

namespace {

constexpr std::int16_t rest_frequency = 32767;

}  // namespace

NoteFrequencies morvante_note_frequency() {
  // The factors are the single-precision values the table was always built from; with the
  // decimal 36.8 and 1.06 entry 88 would come out as 4375 instead of 4374. Power and product
  // are taken in double precision, where no entry lies near a half.
  const double base = 36.8f;
  const double step = 1.06f;
  NoteFrequencies table{};
  for (int n = 7; n <= 88; ++n) {
    table[n] = static_cast<std::int16_t>(services::round_half_even(base * std::pow(step, n - 6)));
  }
  for (int n = 0; n <= 6; ++n) table[n] = rest_frequency;
  return table;
}

const std::array<services::DataLine, 16> morvante_tune_lines{{
    {410, " 42,4,46,4,49,4,49,4,0,4,61,2,0,2,61,2,0,6,58,2,0,2,58,2,0,6,42,4,42,4"},
    {411, " 46,4,49,4"},
    {412, " 49,4,0,4,61,2,0,2,61,2,0,6,59,2,0,2,59,2,0,6,41,4,41,4,44,4,51,4,51,4"},
    {413, " 0,4,63,2,0,2,63,2,0,6,59,2,0,2"},
    {414, " 59,2,0,6,41,4,41,4,44,4,51,4,51,4,0,4,63,2,0,2,63,2,0,6,58,2,0,2,58,2"},
    {415, " 0,6,42,4"},
    {416, " 42,4,46,4,49,4,54,4,0,4,66,2,0,2,66,2,0,6,61,2,0,2,61,2,0,6,42,4"},
    {417, " 42,4,46,4,49,4,54,4,0,4,66,2,0,2"},
    {418, " 66,2,0,6,63,2,0,2,63,2,0,6,44,4,44,4,47,4,51,2,0,2,51,14,0,2,48,4"},
    {419, " 49,4,58,16"},
    {420, " 54,4,46,4,46,8,44,4,51,8,49,4,42,4,0,2,42,2,42,4,0,8,49,2,0,2,47,2"},
    {421, " 0,6,49,2,0,2"},
    {422, " 47,2,0,6,49,4,58,16,56,4,49,2,0,2,46,2,0,6,49,2,0,2,46,2,0,6,49,4"},
    {423, " 56,16,54,4,49,2,0,2,47,2,0,6,49,2,0,2,47,2,0,6,49,4,58,16"},
    {424, " 56,4,49,4,54,4,56,4,58,4,61,8,59,4,58,2,58,2,58,4,56,2,0,2,54,4,0,8"},
    {425, " -1,-1"},
}};

services::DataList morvante_tune() {
  return services::DataList(morvante_tune_lines);
}

void morvante(services::Runtime& rt) {
  services::Screen& screen = rt.screen;
  WaltzDisplay display(screen, "Blue Ruzave Waltz");

  screen.clear_screen();
  const NoteFrequencies note_frequency = morvante_note_frequency();

  std::int16_t note = rt.data.read_number();
  std::int16_t length = rt.data.read_number();
  const std::int16_t bar_total = 147;
  display.show_title(bar_total);
  std::int16_t elapsed_length = length;

  for (;;) {
    if (note < 0) break;
    if (!rt.keyboard.poll_key().empty()) break;
    display.show_progress(static_cast<std::int16_t>(std::floor(elapsed_length / 4.0)));
    // The tune holds only note numbers inside the table; any other is a misuse of the
    // table, reported rather than read from outside it.
    if (note >= static_cast<std::int16_t>(note_frequency.size())) services::raise_error(5);
    rt.tones.sound_tone(note_frequency[note], static_cast<float>(length));
    // A one-tick inaudible pause after every note, rests included.
    rt.tones.sound_tone(rest_frequency, 1);
    note = rt.data.read_number();
    length = rt.data.read_number();
    if (length >= 0) elapsed_length = static_cast<std::int16_t>(elapsed_length + length);
  }

  end_waltz(rt);
}

services::Program morvante_program() {
  return services::Program{
      .module_name = "MORVANTE",
      .keyboard_watch = true,
      .data = [] { return morvante_tune(); },
      .main = [](services::Runtime& rt) { morvante(rt); },
  };
}

}  // namespace waltz
