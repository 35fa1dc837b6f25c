// The waltz players' display: the tune's title centred on row 10 and, on row 12, a progress
// bar that grows in half cells over a cyan track; and the way both players end.
#pragma once

#include <cstdint>
#include <string_view>

#include "services/runtime.h"
#include "services/screen.h"

namespace waltz {

/// The title and progress display of one program run. The program supplies its title text;
/// the bar's total is the one handed to show_title.
class WaltzDisplay {
 public:
  WaltzDisplay(services::Screen& screen, std::string_view title) : screen_(screen), title_(title) {}

  /// Draws the title and the empty track for a bar complete at `total` half cells. Leaves the
  /// cursor at the bar's first cell, colours 15 on 3.
  void show_title(std::int16_t total);
  /// Redraws the bar for `count` half cells from its first cell, bright white on black once
  /// the count reaches the total. Leaves the cursor just after the last cell drawn.
  void show_progress(std::int16_t count);

  std::int16_t bar_column() const { return bar_column_; }

 private:
  services::Screen& screen_;
  std::string_view title_;
  std::int16_t bar_total_ = 0;
  std::int16_t bar_column_ = 0;
};

/// How both waltzes end, played out or stopped by a key: the cursor to row 23, column 1 in
/// white on black, a last wait of up to 2 seconds for a key, then end_program.
[[noreturn]] void end_waltz(services::Runtime& rt);

}  // namespace waltz
