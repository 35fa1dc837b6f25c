// KESTRUNE in a real terminal (a tmux pane), as a user runs it: the screen, F6 with its key
// highlighted while the tune plays, F10 to quit.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace {

using namespace platform::terminal::testing;
using namespace platform::terminal::testing::palette;
using test_support::ScratchDir;

TEST(KestruneTerminal, F6HighlightsItsKeyWhileItsTunePlaysAndF10Quits) {
  ScratchDir dir;
  TmuxSession pane(program_in_pane(dir, "kestrune"));
  const std::string title = "Simple Music Box. Press F1-F9 to play or F10 to quit.";
  ASSERT_TRUE(eventually([&] { return pane.line(1).find(title) != std::string::npos; }))
      << pane.line(1);
  auto screen = pane.cells();
  EXPECT_TRUE(shows(screen, 1, 1, std::string(13, ' ') + title + std::string(14, ' '), blue,
                    light_grey));
  EXPECT_TRUE(shows(screen, 12, 1, std::string(80, ' '), any_colour,
                    blue));
  EXPECT_TRUE(shows(screen, 25, 41, " 6", yellow, blue));
  EXPECT_TRUE(shows(screen, 25, 73, "10", yellow, blue));
  EXPECT_TRUE(shows(screen, 25, 75, " Quit ", blue, light_grey));
  EXPECT_FALSE(pane.cursor_visible());

  pane.keys("F6");
  EXPECT_TRUE(eventually([&] { return shows(pane.cells(), 25, 41, " 6", bright_white, blue); }))
      << "the key of the tune is highlighted while it plays";
  EXPECT_TRUE(shows(pane.cells(), 25, 33, " 5", yellow, blue));
  // The tune takes about 3 s; the highlight goes when its last note is handed over.
  EXPECT_TRUE(eventually([&] { return shows(pane.cells(), 25, 41, " 6", yellow, blue); }, 15));

  pane.keys("F10");
  EXPECT_EQ(exit_status(dir), 0) << "F10 ends it";
  // It clears the screen in light grey on black and leaves the cursor shown at the top.
  EXPECT_TRUE(shows(pane.cells(), 1, 1, std::string(80, ' '),
                    any_colour, 16));
  EXPECT_TRUE(pane.cursor_visible());
  EXPECT_EQ(pane.cursor(), (std::pair<int, int>{1, 1}));
  EXPECT_EQ(read_file(dir / "err"), "");
}

}  // namespace
