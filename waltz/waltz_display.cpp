/*
 * Draws the display as text cells through the shared screen. show_title works out the bar's column
 * and keeps it with the total, and show_progress reads both, so the title has to come first.
 */
#include "waltz/waltz_display.h"

#include <cassert>
#include <cmath>

#include "services/program_end.h"

namespace waltz {

namespace {

constexpr int title_row = 10;
constexpr int bar_row = 12;
constexpr int full_block = 219;
constexpr int left_half_block = 221;

}  // namespace

void WaltzDisplay::show_title(std::int16_t total) {
  // A title of odd length is centred on column 40.
  const auto title_length = static_cast<double>(title_.size());
  screen_.locate(title_row, 40 - static_cast<int>(std::floor(title_length / 2)));
  screen_.set_colour(14, 0);
  screen_.print_text(title_);

  bar_total_ = total;
  // A cell holds two counts, so a quarter of the total is half the bar's width: 147 gives column
  // 40 - 36 = 4 and a track of 73 cells.
  bar_column_ = static_cast<std::int16_t>(40 - std::floor(total / 4.0));
  const int track_width = static_cast<int>(std::floor(total / 2.0));
  screen_.locate(bar_row, bar_column_);
  screen_.set_colour(15, 3);
  screen_.print_text(services::spaces(track_width));
  screen_.locate(bar_row, bar_column_);
}

void WaltzDisplay::show_progress(std::int16_t count) {
  assert(bar_column_ != 0 && "show_progress before show_title");
  const int full = static_cast<int>(std::floor(count / 2.0));
  const int half = count % 2;
  screen_.locate(bar_row, bar_column_);
  // The bar is redrawn from its first cell, so the black background at the total reaches the cells
  // drawn earlier too.
  if (count == bar_total_) {
    screen_.set_colour(15, 0);
  } else {
    screen_.set_colour(15, 3);
  }
  screen_.print_text(services::repeat_char(full, full_block));
  if (half != 0) screen_.print_text(services::char_text(left_half_block));
}

void end_waltz(services::Runtime& rt) {
  rt.screen.locate(23, 1);
  rt.screen.set_colour(7, 0);
  rt.keyboard.wait_key_or_timeout(2);
  services::end_program();
}

}  // namespace waltz
