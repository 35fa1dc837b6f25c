// The waltz players' screens as the tests expect them, built from the layout numbers: the
// title on row 10 (14 on 0), the track on row 12 (15 on 3) and the bar over it, blank
// 7 on 0 everywhere else; and how the runs that end them are checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

/// Where the waltzes' closing wait ends: at the 36th clock tick (2 seconds) after the
/// virtual time `began`.
inline std::uint64_t closing_wait_end(std::uint64_t began) {
  return (began / platform::clock_tick_periods + 36) * platform::clock_tick_periods;
}

/// A run that a key stopped with notes still to come: status 0; the trace `heard`, then the
/// speaker off at `stop_tick` once they have sounded; the bar left at `count`, the cursor
/// at row 23; the closing wait begun at playback tick `wait_began_tick` (when the last
/// note was handed over) and run to its end.
inline void expect_stopped_by_key(const program_run::Result& run, const Layout& layout,
                                  std::vector<program_run::TraceLine> heard,
                                  std::uint64_t stop_tick, int count,
                                  std::uint64_t wait_began_tick) {
  EXPECT_EQ(run.status, 0);
  heard.push_back({stop_tick, program_run::TraceLine::Kind::stop, 0, 0});
  program_run::expect_entries(run.trace, heard);
  EXPECT_EQ(run.trace.size(), heard.size());
  program_run::expect_screen(run.final_screen, screen(layout, count, "cursor 23 1 shown"));
  EXPECT_EQ(run.end_period, closing_wait_end(program_run::at_tick(wait_began_tick)));
}

/// A run that a misuse of the tune's table ended with error 5 in `module` (an "Illegal
/// function call" report), the first note, of `first_divisor`, handed over before it.
inline void expect_misuse_after_the_first_note(const program_run::Result& run,
                                               const std::string& module,
                                               std::uint16_t first_divisor) {
  EXPECT_EQ(run.status, services::exit_status::run_time_error);
  EXPECT_NE(run.console.find("Illegal function call in module " + module + " at address "),
            std::string::npos)
      << run.console;
  ASSERT_FALSE(run.trace.empty());
  EXPECT_EQ(run.trace.front().divisor, first_divisor);
}

/// The built waltz `name` run headless to its end: status 0, the trace `heard` and then
/// the speaker off at `stop_tick`, and the full bar with the cursor at row 23.
inline void expect_binary_plays_out(const std::string& name, const Layout& layout,
                                    std::vector<program_run::TraceLine> heard,
                                    std::uint64_t stop_tick) {
  heard.push_back({stop_tick, program_run::TraceLine::Kind::stop, 0, 0});
  program_run::expect_binary_run(name, "--headless", "", heard,
                                 screen(layout, layout.bar_total, "cursor 23 1 shown"));
}

}  // namespace waltz_expected
