// The waltz players' screens as the tests expect them, built from the layout numbers: the
// title on row 10 (14 on 0), the track on row 12 (15 on 3) and the bar over it, blank
// 7 on 0 everywhere else.
#pragma once

#include <string>

#include "tests/support/program_run.h"

namespace waltz_expected {

struct Layout {
  std::string title;
  int title_column;
  int bar_column;
  int track_width;
  int bar_total;
};

inline const Layout morvante{"Blue Ruzave Waltz", 32, 4, 73, 147};
inline const Layout taskilor{"Viroriian Waltz", 33, 6, 68, 137};

/// The screen with the bar at `count` (0: the empty track) and the cursor as given.
inline program_run::Dump screen(const Layout& layout, int count, const std::string& cursor) {
  using program_run::repeated;
  program_run::Dump dump;
  const std::string blank_row(80, ' ');
  const std::string blank_attributes = repeated("07", 80);
  dump.rows.assign(25, blank_row);
  dump.attributes.assign(25, blank_attributes);

  dump.rows[9] = program_run::row_with(layout.title_column, layout.title,
                                       static_cast<int>(layout.title.size()));
  dump.attributes[9] = repeated("07", layout.title_column - 1) +
                       repeated("0E", static_cast<int>(layout.title.size())) +
                       repeated("07", 80 - (layout.title_column - 1) -
                                          static_cast<int>(layout.title.size()));

  const int full = count / 2;
  const int half = count % 2;
  const int drawn = full + half;
  const std::string bar_attribute = count == layout.bar_total ? "0F" : "3F";
  const int cells = std::max(drawn, layout.track_width);  // the bar may end past the track
  std::string bar = repeated(program_run::full_block, full) +
                    (half != 0 ? program_run::left_half_block : std::string()) +
                    std::string(static_cast<std::size_t>(cells - drawn), ' ');
  dump.rows[11] = std::string(static_cast<std::size_t>(layout.bar_column - 1), ' ') + bar +
                  std::string(static_cast<std::size_t>(80 - (layout.bar_column - 1) - cells), ' ');
  dump.attributes[11] = repeated("07", layout.bar_column - 1) + repeated(bar_attribute, drawn) +
                        repeated("3F", cells - drawn) +
                        repeated("07", 80 - (layout.bar_column - 1) - cells);
  dump.cursor = cursor;
  return dump;
}

}  // namespace waltz_expected
