/*
 * Checks the display cell by cell on a headless screen, with no terminal or window. Each test
 * builds a TitledDisplay, which has already drawn the title and empty track, then compares the
 * screen image with columns worked out by hand in the case tables. The parameterised tests scan
 * the full 80 columns, so a stray write beside the title or bar fails as well as a missing one.
 * The last test draws twice on one screen to see how one count replaces another.
 */
#include "waltz/waltz_display.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "platform/headless/headless_host.h"
#include "services/screen.h"

namespace {

constexpr std::uint8_t blank_attribute = 0x07;  // the headless screen starts 7 on 0
constexpr std::uint8_t title_attribute = 0x0E;  // 14 on 0
constexpr std::uint8_t track_attribute = 0x3F;  // 15 on 3
constexpr std::uint8_t done_attribute = 0x0F;   // 15 on 0

// A waltz display on a headless screen, its title shown for `total` bars.
struct TitledDisplay {
  TitledDisplay(const char* title, std::int16_t total) : display(screen, title) {
    display.show_title(total);
  }
  // Members are initialised in this order: the screen takes the host and the display takes the
  // screen, so moving one up would hand out an object not yet constructed.
  platform::headless::HeadlessHost host{{}};
  services::Screen screen{host};
  waltz::WaltzDisplay display;
};

struct TitleCase {
  const char* title;
  std::int16_t total;
  int title_column;
  int bar_column;
  int track_width;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its title instead
// of dumping the struct's bytes.
void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.title; }

class WaltzTitle : public testing::TestWithParam<TitleCase> {};

TEST_P(WaltzTitle, CentresTheTitleAndDrawsTheEmptyTrack) {
  const TitleCase& c = GetParam();
  TitledDisplay shown(c.title, c.total);

  const platform::ScreenImage& image = shown.screen.image();
  const std::string title = c.title;
  for (int column = 1; column <= 80; ++column) {
    SCOPED_TRACE("column " + std::to_string(column));
    const platform::Cell& t = image.at(10, column);
    // Zero at the title's first letter, so it doubles as the index into the string; a negative
    // value is a column to the left of it.
    const int in_title = column - c.title_column;
    if (in_title >= 0 && in_title < static_cast<int>(title.size())) {
      EXPECT_EQ(t.code, static_cast<std::uint8_t>(title[in_title]));
      EXPECT_EQ(t.attribute, title_attribute);
    } else {
      EXPECT_EQ(t, (platform::Cell{32, blank_attribute}));
    }
    const platform::Cell& bar = image.at(12, column);
    const bool in_track = column >= c.bar_column && column < c.bar_column + c.track_width;
    EXPECT_EQ(bar, (platform::Cell{32, in_track ? track_attribute : blank_attribute}));
    // The row between title and bar stays untouched.
    EXPECT_EQ(image.at(11, column), (platform::Cell{32, blank_attribute}));
  }
  EXPECT_EQ(shown.display.bar_column(), c.bar_column);
  EXPECT_EQ(image.cursor_row, 12);
  EXPECT_EQ(image.cursor_column, c.bar_column);
  EXPECT_EQ(shown.screen.attribute(), track_attribute);
}

// The 17 letters of the first title start at 40 - 8 = 32, the 15 of the second at 40 - 7 = 33. For
// a total of 137 the bar starts at 40 - 34 = 6 and its track is 68 cells wide.
INSTANTIATE_TEST_SUITE_P(BothWaltzes, WaltzTitle,
                         testing::Values(TitleCase{"Blue Ruzave Waltz", 147, 32, 4, 73},
                                         TitleCase{"Viroriian Waltz", 137, 33, 6, 68}),
                         [](const testing::TestParamInfo<TitleCase>& info) {
                           // Test names may not hold spaces, which the titles do; the totals
                           // differ, so they keep the names unique.
                           return "Total" + std::to_string(info.param.total);
                         });

struct ProgressCase {
  const char* title;
  std::int16_t total;
  std::int16_t count;
  int bar_column;
  int full_cells;
  bool half_cell;
  std::uint8_t bar_attribute;
  // The bar's column plus the track width less one: 4 + 73 - 1 = 76 and 6 + 68 - 1 = 73.
  int track_end;  // last column of the empty track
};

void PrintTo(const ProgressCase& c, std::ostream* out) {
  *out << c.title << ", count " << c.count;
}

class WaltzProgress : public testing::TestWithParam<ProgressCase> {};

TEST_P(WaltzProgress, DrawsTheBarInHalfCells) {
  const ProgressCase& c = GetParam();
  TitledDisplay shown(c.title, c.total);
  shown.display.show_progress(c.count);

  const platform::ScreenImage& image = shown.screen.image();
  // The first column after the full cells, which holds the half cell when the count is odd. Count
  // 145 has 72 full cells from column 4, so its half cell is at 76.
  const int half_column = c.bar_column + c.full_cells;
  for (int column = 1; column <= 80; ++column) {
    SCOPED_TRACE("column " + std::to_string(column));
    const platform::Cell& cell = image.at(12, column);
    if (column >= c.bar_column && column < half_column) {
      EXPECT_EQ(cell, (platform::Cell{219, c.bar_attribute}));
    } else if (c.half_cell && column == half_column) {
      // Tested before the track because a half cell usually lies inside it: at count 145, column
      // 76 is also the track's last column.
      EXPECT_EQ(cell, (platform::Cell{221, c.bar_attribute}));
    } else if (column >= c.bar_column && column <= c.track_end) {
      EXPECT_EQ(cell, (platform::Cell{32, track_attribute}));
    } else {
      EXPECT_EQ(cell, (platform::Cell{32, blank_attribute}));
    }
  }
  EXPECT_EQ(image.cursor_row, 12);
  // The cursor rests just past the last cell drawn: column 77 for count 145, and 78 for count 147,
  // whose half cell is at 77.
  EXPECT_EQ(image.cursor_column, half_column + (c.half_cell ? 1 : 0));
  EXPECT_EQ(shown.screen.attribute(), c.bar_attribute);
}

// The counts cover a lone half cell, the first full one, the last steps before the total and the
// total itself, where the colours change.
INSTANTIATE_TEST_SUITE_P(
    BothWaltzes, WaltzProgress,
    testing::Values(
        ProgressCase{"Blue Ruzave Waltz", 147, 1, 4, 0, true, track_attribute, 76},
        ProgressCase{"Blue Ruzave Waltz", 147, 2, 4, 1, false, track_attribute, 76},
        ProgressCase{"Blue Ruzave Waltz", 147, 3, 4, 1, true, track_attribute, 76},
        ProgressCase{"Blue Ruzave Waltz", 147, 145, 4, 72, true, track_attribute, 76},
        ProgressCase{"Blue Ruzave Waltz", 147, 146, 4, 73, false, track_attribute, 76},
        // The complete bar: the half cell stands one past the track, on black.
        ProgressCase{"Blue Ruzave Waltz", 147, 147, 4, 73, true, done_attribute, 76},
        ProgressCase{"Viroriian Waltz", 137, 1, 6, 0, true, track_attribute, 73},
        ProgressCase{"Viroriian Waltz", 137, 12, 6, 6, false, track_attribute, 73},
        ProgressCase{"Viroriian Waltz", 137, 136, 6, 68, false, track_attribute, 73},
        ProgressCase{"Viroriian Waltz", 137, 137, 6, 68, true, done_attribute, 73}),
    [](const testing::TestParamInfo<ProgressCase>& info) {
      // Several cases share a total, so the count is needed to keep the names unique.
      return "Total" + std::to_string(info.param.total) + "Count" +
             std::to_string(info.param.count);
    });

// Count 3 fills column 6 and half of 7; count 4 must overwrite that half with a full block and
// leave column 8 as empty track, with the cursor on it.
TEST(WaltzProgressGrowth, AHalfCellBecomesFullAtTheNextCountAndNothingToTheRightChanges) {
  TitledDisplay shown("Viroriian Waltz", 137);
  services::Screen& screen = shown.screen;
  shown.display.show_progress(3);
  EXPECT_EQ(screen.image().at(12, 7), (platform::Cell{221, track_attribute}));
  shown.display.show_progress(4);
  EXPECT_EQ(screen.image().at(12, 6), (platform::Cell{219, track_attribute}));
  EXPECT_EQ(screen.image().at(12, 7), (platform::Cell{219, track_attribute}));
  EXPECT_EQ(screen.image().at(12, 8), (platform::Cell{32, track_attribute}));
  EXPECT_EQ(screen.image().cursor_column, 8);
}

}  // namespace
