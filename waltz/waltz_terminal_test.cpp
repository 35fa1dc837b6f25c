// The waltz players in a real terminal (a tmux pane), as a user runs them: the title, the
// bar growing, a key to stop, and the screen and cursor they leave.
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace {

using namespace platform::terminal::testing;
using namespace platform::terminal::testing::palette;
using test_support::ScratchDir;

struct WaltzCase {
  const char* program;
  const char* title;
  int title_column;
  int bar_column;
  int track_width;
};

void PrintTo(const WaltzCase& c, std::ostream* out) { *out << c.program; }

class WaltzTerminal : public testing::TestWithParam<WaltzCase> {};

TEST_P(WaltzTerminal, ShowsTheTitleAndAGrowingBarUntilAKeyStopsIt) {
  const WaltzCase& c = GetParam();
  ScratchDir dir;
  TmuxSession pane(program_in_pane(dir, c.program));
  ASSERT_TRUE(eventually([&] { return shows(pane.cells(), 10, c.title_column, c.title, yellow, black); }))
      << pane.line(10);
  // A few notes in, the bar stands over the cyan track.
  ASSERT_TRUE(eventually(
      [&] { return shows(pane.cells(), 12, c.bar_column, "\u2588\u2588", bright_white, cyan); }))
      << pane.line(12);
  const int track_end = c.bar_column + c.track_width - 1;
  EXPECT_TRUE(shows(pane.cells(), 12, track_end, " ", any_colour, cyan));
  EXPECT_TRUE(shows(pane.cells(), 12, track_end + 1, " ", any_colour,
                    black));

  pane.text("x");
  EXPECT_EQ(exit_status(dir), 0) << "the key ends it";
  // Title and bar stay; the cursor is shown on row 23, column 1; the track is far from full.
  EXPECT_TRUE(shows(pane.cells(), 10, c.title_column, c.title, yellow, black));
  EXPECT_TRUE(shows(pane.cells(), 12, c.bar_column, "\u2588", bright_white, cyan));
  EXPECT_TRUE(shows(pane.cells(), 12, track_end, " ", any_colour, cyan));
  EXPECT_TRUE(pane.cursor_visible());
  EXPECT_EQ(pane.cursor(), (std::pair<int, int>{23, 1}));
  EXPECT_EQ(read_file(dir / "err"), "");
}

INSTANTIATE_TEST_SUITE_P(BothWaltzes, WaltzTerminal,
                         testing::Values(WaltzCase{"morvante", "Blue Ruzave Waltz", 32, 4, 73},
                                         WaltzCase{"taskilor", "Viroriian Waltz", 33, 6, 68}),
                         [](const testing::TestParamInfo<WaltzCase>& info) {
                           return std::string(info.param.program);
                         });

TEST(WaltzTerminalVt100, TheTitleAndBarRowsShowNoPaddingDelays) {
  // vt100's entry asks for delays ($<5> after a cursor move, $<2> after an attribute): a
  // terminal shows them as text unless they are dropped or honoured.
  ScratchDir dir;
  TmuxSession pane(watched(dir, "env TERM=vt100 LANG=C.UTF-8 " +
                                    test_support::program_path("morvante") + " --audio=none"));
  ASSERT_TRUE(eventually([&] { return pane.line(10).find("Blue Ruzave Waltz") != std::string::npos; }))
      << pane.line(10);
  ASSERT_TRUE(eventually([&] { return pane.line(12).find("\u2588\u2588") != std::string::npos; }))
      << pane.line(12);
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(pane.line(row).find("$<"), std::string::npos) << "row " << row << ": " << pane.line(row);
  }
  EXPECT_EQ(pane.line(10).find("Blue Ruzave Waltz"), 31u) << pane.line(10);
  pane.text("x");
  EXPECT_EQ(exit_status(dir), 0) << "the key ends it";
}

}  // namespace
