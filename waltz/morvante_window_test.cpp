// MORVANTE in its window as a person meets it: played to its end and held with Pause, the
// window's pixels read back from a private Xvfb.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/window_session.h"

namespace {

namespace fs = std::filesystem;
using namespace window_session;

fs::path screenshot_dir() {
  const fs::path dir = SCREENSHOT_DIR;
  fs::create_directories(dir);
  return dir;
}

// Grabs the window until `seen` holds for a grab of it; returns that grab (empty if never).
template <typename Seen>
Image watch(const XServer& x, const std::string& id, Seen seen, int patience = patience_ms) {
  Image found;
  eventually([&] {
    Image image = grab(x.display(), id);
    if (placement(image).scale < 1 || !seen(image)) return false;
    found = std::move(image);
    return true;
  }, patience);
  return found;
}

// Every pixel of the cell is one of the two colours, and `ink` shows somewhere.
::testing::AssertionResult drawn_in(const Image& image, int row, int column, Rgb ink, Rgb paper) {
  bool inked = false;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) {
      const Rgb c = pixel(image, row, column, x, y);
      if (c != ink && c != paper)
        return ::testing::AssertionFailure() << "cell " << row << "," << column << " has " << c;
      inked = inked || c == ink;
    }
  if (!inked) return ::testing::AssertionFailure() << "cell " << row << "," << column << " is blank";
  return ::testing::AssertionSuccess();
}

class ProgramWindow : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start"; }

  XServer x_;
  const test_support::ScratchDir scratch_{"morvante_window_test"};
  const fs::path err_ = scratch_.path() / "stderr.txt";
};

bool bar_begun(const Image& image) { return pixel(image, 12, 4, 1, 8) == white; }

// MORVANTE played to its end: the complete bar, then the closing wait ended by Shift alone.
TEST_F(ProgramWindow, MorvanteFinalScreenAndShiftEndingTheClosingWait) {
  Program morvante(x_, test_support::program_path("morvante"), err_);
  const std::string id = morvante.window();
  ASSERT_FALSE(id.empty()) << morvante.stderr_text() << x_.health();

  // The complete bar: the half block one cell past the track, drawn 15 on 0.
  const Image done = watch(x_, id, [](const Image& image) {
    return pixel(image, 12, 77, 1, 8) == white && pixel(image, 12, 77, 6, 8) == black;
  }, 120'000);
  ASSERT_GT(done.width, 0) << "the bar never completed; " << morvante.stderr_text();
  const fs::path kept = screenshot_dir() / "morvante_final.png";
  const Image shot = screenshot(x_, id, kept);
  ASSERT_GT(shot.width, 0);

  // Title "Blue Ruzave Waltz" at row 10, columns 32 to 48, yellow on black.
  EXPECT_TRUE(cell_is(shot, 10, 32, glyph(vga_b, yellow, black)));
  const std::string title = "Blue Ruzave Waltz";
  for (int i = 0; i < static_cast<int>(title.size()); ++i) {
    if (title[i] == ' ') {
      EXPECT_TRUE(cell_is(shot, 10, 32 + i, solid(black)));
    } else {
      EXPECT_TRUE(drawn_in(shot, 10, 32 + i, yellow, black)) << title[i];
    }
  }
  EXPECT_TRUE(cell_is(shot, 10, 31, solid(black)));
  EXPECT_TRUE(cell_is(shot, 10, 49, solid(black)));
  // 73 full blocks from column 4 to 76, bright white, and the half block at 77 on black.
  for (int column : {4, 5, 40, 75, 76}) EXPECT_TRUE(cell_is(shot, 12, column, solid(white))) << column;
  EXPECT_TRUE(cell_is(shot, 12, 77, [](int x, int) { return x < 4 ? white : black; }));
  EXPECT_TRUE(cell_is(shot, 12, 3, solid(black)));
  for (int y = 0; y < 14; ++y) EXPECT_EQ(pixel(shot, 12, 78, 0, y), black);  // the cursor may blink below

  // The loop ends shortly after the complete bar (the final rest and its pause are still to
  // be handed over), then the closing wait of 36 clock ticks (1.98 s) begins. Shift alone,
  // pressed again and again from now on, ends it. That Shift alone ends the wait, and not
  // its running out, is shown on the virtual clock by the program tests; here, that the
  // window delivers Shift alone (KeysArriveAsPcKeyEventsModifiersAloneIncluded) and that
  // the program then ends cleanly.
  std::optional<int> status;
  for (int presses = 0; presses < 40 && !status; ++presses) {
    x_.tool("xdotool key shift");
    status = morvante.exit_status(150);
  }
  if (!status) status = morvante.exit_status();
  EXPECT_EQ(status, std::optional<int>(0)) << morvante.stderr_text();
}

// The number of full cells of the bar, counted from column 4.
int bar_cells(const Image& image) {
  int cells = 0;
  while (cells < 73 && pixel(image, 12, 4 + cells, 6, 8) == white) ++cells;
  return cells;
}

// Pause holds MORVANTE; the next key ends the hold and is swallowed, so the music goes on
// instead of stopping. Without the hold that key would stop the waltz with the bar where
// it stands: the bar growing by two cells after it shows it was swallowed.
TEST_F(ProgramWindow, MorvantePauseHoldsTheBarAndTheKeyEndingItIsSwallowed) {
  Program morvante(x_, test_support::program_path("morvante"), err_);
  const std::string id = morvante.window();
  ASSERT_FALSE(id.empty()) << morvante.stderr_text() << x_.health();
  ASSERT_GT(watch(x_, id, bar_begun).width, 0) << morvante.stderr_text();

  morvante.keys("Pause x");
  const int at_key = bar_cells(grab(x_.display(), id));
  const Image going = watch(x_, id, [&](const Image& image) { return bar_cells(image) >= at_key + 2; },
                            60'000);
  ASSERT_GT(going.width, 0) << "the bar stopped at " << at_key << " cells: the key was not swallowed";
  // And it plays on.
  EXPECT_EQ(morvante.exit_status(0), std::nullopt) << "the player ended after the key";
  const Image shot = screenshot(x_, id, screenshot_dir() / "morvante_after_pause.png");
  ASSERT_GT(shot.width, 0);
  EXPECT_TRUE(cell_is(shot, 10, 32, glyph(vga_b, yellow, black)));
  EXPECT_TRUE(cell_is(shot, 12, 4, solid(white)));
  EXPECT_TRUE(cell_is(shot, 12, 76, solid(cyan)));  // the empty track, 15 on 3
  request_close(x_.display(), id);
  EXPECT_EQ(morvante.exit_status(), std::optional<int>(143));
}

}  // namespace
