/*
 * Checks number and repeated texts as plain strings, then drives a Screen on a headless host and
 * compares cells, cursor and attribute with expected values. Value tables feed the parameterised
 * tests; their rows carry a printable name or numbers, so a failure tells which row broke. The
 * screen fixtures choose the host's starting image before the Screen is built, since the Screen
 * takes its cells and cursor from there. Most scroll checks rest on an image with a different
 * letter on each row, where one scroll turns row 1 from 'A' into 'B'. The logical cursor column
 * can reach 81 while the image stops at 80, so the two are checked separately.
 */
#include "services/screen.h"

#include "platform/headless/headless_host.h"
#include "tests/support/service_errors.h"
#include "tests/support/table_row.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace services {
namespace {

// ---- texts ------------------------------------------------------------------------------

using RealCase = test_support::TableRow<float, const char*>;

class RealText : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealText, SignCharacterThenSevenSignificantDigits) {
  EXPECT_EQ(number_text(GetParam().given), GetParam().expected);
}

// The fixed form reaches up to seven digits before the point and seven decimals after it. 1234567
// still fits, while 12345678 needs eight digits and becomes 1.234568E+07. On the small side
// .0000001 uses seven decimals, but 0.00000015 would need eight and becomes 1.5E-07. No zero
// stands before the point, and a blank takes the place of a plus sign.
INSTANTIATE_TEST_SUITE_P(
    Table, RealText,
    ::testing::Values(RealCase{16.0f, " 16"}, RealCase{0.0f, " 0"}, RealCase{0.5f, " .5"},
                      RealCase{0.05f, " .05"}, RealCase{-2.25f, "-2.25"},
                      RealCase{1000000.0f, " 1000000"}, RealCase{1234567.0f, " 1234567"},
                      RealCase{12345678.0f, " 1.234568E+07"}, RealCase{10000000.0f, " 1E+07"},
                      RealCase{0.0000001f, " .0000001"}, RealCase{0.00000015f, " 1.5E-07"}));

// Rounding happens at the seventh digit and trailing zeros are dropped: 10000001 rounds to
// 1.000000E+07 and prints as 1E+07, and the half in 1000000.5 goes up to 1000001. Negative zero
// prints with a blank, not a minus. The largest float is really about 3.40282347E+38, so its seven
// digits end in 3, although the literal's last digits suggest 4.
INSTANTIATE_TEST_SUITE_P(
    More, RealText,
    ::testing::Values(RealCase{0.1f, " .1"}, RealCase{1.1f, " 1.1"}, RealCase{-0.0f, " 0"},
                      RealCase{1.0f / 3.0f, " .3333333"}, RealCase{2.0f / 3.0f, " .6666667"},
                      RealCase{123.456f, " 123.456"}, RealCase{1000000.5f, " 1000001"},
                      RealCase{10000001.0f, " 1E+07"}, RealCase{9999999.0f, " 9999999"},
                      RealCase{0.000001f, " .000001"}, RealCase{1e-8f, " 1E-08"},
                      RealCase{-1e-8f, "-1E-08"}, RealCase{3.4028235e38f, " 3.402823E+38"},
                      RealCase{-63.0f, "-63"}, RealCase{1.5e10f, " 1.5E+10"}));

using IntegerCase = test_support::TableRow<std::int16_t, const char*>;

class IntegerText : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerText, SignCharacterThenDigits) {
  // The table's field type selects the 16-bit overload here. A plain int argument would be
  // ambiguous between the integer and the float version.
  EXPECT_EQ(number_text(GetParam().given), GetParam().expected);
}

// Both ends of the 16-bit range are included. -32768 has no positive counterpart in 16 bits, so
// negating it in that type before taking the digits would fail.
INSTANTIATE_TEST_SUITE_P(Table, IntegerText,
                         ::testing::Values(IntegerCase{0, " 0"}, IntegerCase{63, " 63"},
                                           IntegerCase{-5, "-5"}, IntegerCase{9, " 9"},
                                           IntegerCase{32767, " 32767"},
                                           IntegerCase{-32768, "-32768"}));

TEST(RepeatedTexts, CountsAndCodes) {
  EXPECT_EQ(spaces(80), std::string(80, ' '));
  EXPECT_EQ(spaces(0), "");
  EXPECT_EQ(repeat_char(3, 219), "\xDB\xDB\xDB");
  EXPECT_EQ(repeat_char(0, 219), "");
  // The expected text is built with a length, because a literal compared as a C string would end
  // at its first zero character.
  EXPECT_EQ(repeat_char(2, 0), std::string(2, '\0'));
  // 32767 is the longest count accepted in these tests; 32768 blanks raise error 14 in the error
  // table below.
  EXPECT_EQ(repeat_char(32767, 221).size(), 32767u);
  EXPECT_EQ(char_text(221), "\xDD");
  EXPECT_EQ(char_text(0), std::string(1, '\0'));
  EXPECT_EQ(char_text(255), "\xFF");
}

struct ErrorCase {
  const char* what;
  // The call is stored and runs inside error_of, so its error is raised during the test and not
  // while the table is being built.
  std::function<void()> action;
  int error;
  friend std::ostream& operator<<(std::ostream& out, const ErrorCase& c) { return out << c.what; }
};

class TextErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TextErrors, RaiseTheNumber) { EXPECT_EQ(error_of(GetParam().action), GetParam().error); }

// A negative count or a code outside 0..255 gives error 5. A count that is merely too long, from
// 32768 on, gives error 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextErrors,
    ::testing::Values(ErrorCase{"spaces(-1)", [] { spaces(-1); }, 5},
                      ErrorCase{"repeat_char(-1, 219)", [] { repeat_char(-1, 219); }, 5},
                      ErrorCase{"repeat_char(3, 256)", [] { repeat_char(3, 256); }, 5},
                      ErrorCase{"repeat_char(3, -1)", [] { repeat_char(3, -1); }, 5},
                      ErrorCase{"char_text(256)", [] { char_text(256); }, 5},
                      ErrorCase{"char_text(-1)", [] { char_text(-1); }, 5},
                      ErrorCase{"spaces(32768)", [] { spaces(32768); }, 14},
                      ErrorCase{"repeat_char(40000, 32)", [] { repeat_char(40000, 32); }, 14}));

// ---- the screen ------------------------------------------------------------------------

using platform::CursorLook;
using platform::ScreenImage;
using platform::headless::HeadlessConfig;
using platform::headless::HeadlessHost;

/// The characters of one row as a text.
std::string row_text(const ScreenImage& image, int row) {
  std::string text;
  // Image columns count from 1 but string positions from 0, so column n is found at index n - 1.
  // The substr(74) used further down therefore begins at column 75.
  for (int column = 1; column <= 80; ++column) {
    text += static_cast<char>(image.at(row, column).code);
  }
  return text;
}

/// A screen whose every row shows its own letter ('A' on row 1 ... 'Y' on row 25), attribute 1Eh.
ScreenImage lettered_screen(int cursor_row, int cursor_column) {
  ScreenImage image;
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      // Row 1 gets 'A' + 0 and row 25 gets 'A' + 24 = 'Y'. Attribute 1Eh differs from the 07h a
      // new Screen starts with, so cells the Screen has blanked can be told from untouched ones.
      image.at(row, column) = {static_cast<std::uint8_t>('A' + row - 1), 0x1E};
    }
  }
  image.cursor_row = cursor_row;
  image.cursor_column = cursor_column;
  return image;
}

HeadlessConfig starting_with(ScreenImage image) {
  HeadlessConfig config;
  config.initial_screen = image;
  return config;
}

class ScreenTest : public ::testing::Test {
 protected:
  // Without an argument the host starts with its default configuration. Derived fixtures pass one
  // in, because the starting image must be in place before the Screen reads it.
  explicit ScreenTest(HeadlessConfig config = {}) : host(std::move(config)), screen(host) {}

  /// The display must show what the screen holds after every operation.
  void expect_presented() { EXPECT_EQ(host.screen(), screen.image()); }

  // The host must stay declared before the screen: members are built in this order and destroyed
  // in reverse, and the screen keeps a reference to the host.
  HeadlessHost host;
  Screen screen;
};

class LetteredScreenTest : public ScreenTest {
 protected:
  LetteredScreenTest() : ScreenTest(starting_with(lettered_screen(5, 7))) {}
};

TEST_F(LetteredScreenTest, TakesTheScreenOverAsFound) {
  EXPECT_EQ(screen.image().cells, lettered_screen(5, 7).cells);
  EXPECT_EQ(screen.cursor_row(), 5);
  EXPECT_EQ(screen.cursor_column(), 7);
  // The found cells have attribute 1Eh, yet the current colours start at 7 on 0: they are not
  // taken from the cell under the cursor.
  EXPECT_EQ(screen.attribute(), 0x07);
  EXPECT_EQ(screen.image().cursor, CursorLook::as_found);
  expect_presented();
}

class StartOnRow25Test : public ScreenTest {
 protected:
  StartOnRow25Test() : ScreenTest(starting_with(lettered_screen(25, 10))) {}
};

TEST_F(StartOnRow25Test, ScrollsOnceAndStartsOnRow24) {
  EXPECT_EQ(screen.cursor_row(), 24);
  EXPECT_EQ(screen.cursor_column(), 10);
  // After one scroll row 1 holds the old row 2 ('B') and row 23 the old row 24 ('X'). Row 24 is
  // blank in 07h, and row 25 keeps its 'Y' although the cursor was found there.
  EXPECT_EQ(row_text(screen.image(), 1), std::string(80, 'B'));
  EXPECT_EQ(row_text(screen.image(), 23), std::string(80, 'X'));
  EXPECT_EQ(row_text(screen.image(), 24), std::string(80, ' '));
  EXPECT_EQ(screen.image().at(24, 1).attribute, 0x07);
  EXPECT_EQ(row_text(screen.image(), 25), std::string(80, 'Y'));
  expect_presented();
}

TEST_F(LetteredScreenTest, ClearScreenBlanksAllCellsInTheCurrentAttribute) {
  screen.set_colour(7, 0);
  screen.clear_screen();
  for (const auto& cell : screen.image().cells) {
    // The parentheses around the Cell are needed: braces do not shield the comma from the macro,
    // which would otherwise see three arguments. ASSERT stops at the first wrong cell instead of
    // reporting up to 2000 of them.
    ASSERT_EQ(cell, (platform::Cell{32, 0x07}));
  }
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_column(), 1);
  expect_presented();

  screen.set_colour(14, 1);
  screen.clear_screen();
  // The last cell shows that clearing covers row 25 too, unlike a scroll, which leaves that row
  // alone.
  EXPECT_EQ(screen.image().at(25, 80), (platform::Cell{32, 0x1E}));
}

struct ColourCase {
  int foreground;
  int background;
  std::uint8_t attribute;
  friend std::ostream& operator<<(std::ostream& out, const ColourCase& c) {
    return out << c.foreground << " on " << c.background;
  }
};

class ColourTest : public ScreenTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(ColourTest, BuildsTheAttributeAndKeepsTheCells) {
  const ScreenImage before = screen.image();
  screen.set_colour(GetParam().foreground, GetParam().background);
  EXPECT_EQ(screen.attribute(), GetParam().attribute);
  // A colour change affects only later writing. The cells are compared before printing, since the
  // "x" below changes one of them.
  EXPECT_EQ(screen.image().cells, before.cells);
  screen.print_text("x");
  EXPECT_EQ(screen.image().at(1, 1), (platform::Cell{'x', GetParam().attribute}));
}

// The attribute is the low four bits of the foreground, the low three bits of the background times
// 16, and 80h for a foreground from 16 up. So 20 on 9 gives 4 + 10h + 80h = 94h, and 16 on 8 gives
// just 80h, as the background's fourth bit is dropped.
INSTANTIATE_TEST_SUITE_P(
    Pairs, ColourTest,
    ::testing::Values(ColourCase{15, 1, 0x1F}, ColourCase{1, 7, 0x71}, ColourCase{14, 1, 0x1E},
                      ColourCase{7, 0, 0x07}, ColourCase{14, 0, 0x0E}, ColourCase{15, 3, 0x3F},
                      ColourCase{15, 0, 0x0F}, ColourCase{20, 9, 0x94}, ColourCase{31, 15, 0xFF},
                      ColourCase{16, 8, 0x80}, ColourCase{0, 0, 0x00}));

TEST_F(ScreenTest, ColouredBlanks) {
  screen.set_colour(15, 3);
  screen.print_text(spaces(73));
  for (int column = 1; column <= 73; ++column) {
    ASSERT_EQ(screen.image().at(1, column), (platform::Cell{32, 0x3F})) << column;
  }
  // Column 74 lies just past the 73 blanks and must keep its old attribute. Blanks are written
  // like other characters, so they colour their cells.
  EXPECT_EQ(screen.image().at(1, 74).attribute, 0x07);
  EXPECT_EQ(screen.cursor_column(), 74);
}

class FullRowTest : public LetteredScreenTest, public ::testing::WithParamInterface<int> {};

TEST_P(FullRowTest, FillsTheRowAndLeavesAPendingWrap) {
  const int row = GetParam();
  screen.locate(row, 1);
  screen.print_text(spaces(80));
  EXPECT_EQ(row_text(screen.image(), row), std::string(80, ' '));
  EXPECT_EQ(screen.cursor_row(), row);
  EXPECT_EQ(screen.cursor_column(), 81);
  // The logical column 81 has no cell, so the image places the display's cursor on column 80 while
  // the wrap is pending.
  EXPECT_EQ(screen.image().cursor_column, 80);
  // Nothing scrolled: every other row keeps its letter.
  for (int other = 1; other <= 25; ++other) {
    if (other != row) {
      ASSERT_EQ(row_text(screen.image(), other), std::string(80, 'A' + other - 1)) << other;
    }
  }
  expect_presented();
}

// Rows 24 and 25 are the telling ones: a wrap carried out at once, rather than left pending, would
// scroll there.
INSTANTIATE_TEST_SUITE_P(Rows, FullRowTest, ::testing::Values(1, 12, 24, 25));

TEST_F(LetteredScreenTest, QuitAtTheEndOfRow25) {
  screen.locate(25, 76);
  screen.print_text("Quit");
  // "Quit" takes columns 76 to 79. The text from column 75 on therefore shows one untouched 'Y' on
  // each side, and the cursor stops on column 80 with no wrap pending.
  EXPECT_EQ(row_text(screen.image(), 25).substr(74), "YQuitY");
  EXPECT_EQ(screen.cursor_row(), 25);
  EXPECT_EQ(screen.cursor_column(), 80);
  EXPECT_EQ(row_text(screen.image(), 1), std::string(80, 'A'));
}

struct FitCase {
  int row;
  int column;
  int length;
  int text_row;     // where the text begins
  int text_column;
  bool scrolled;
  friend std::ostream& operator<<(std::ostream& out, const FitCase& c) {
    return out << "at " << c.row << "," << c.column << " length " << c.length;
  }
};

class FitCheckTest : public LetteredScreenTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FitCheckTest, ATextThatDoesNotFitBeginsOnTheNextRow) {
  const FitCase c = GetParam();
  screen.set_colour(15, 0);
  screen.locate(c.row, c.column);
  screen.print_text(repeat_char(c.length, '*'));
  const ScreenImage& image = screen.image();
  EXPECT_EQ(image.at(c.text_row, c.text_column), (platform::Cell{'*', 0x0F}));
  if (c.text_column > 1) {
    // The cell to the left must not hold a star, which catches a text that began too early. A text
    // in column 1 has no such neighbour.
    EXPECT_NE(image.at(c.text_row, c.text_column - 1).code, '*');
  }
  // Row 25 is never moved or blanked by a line break.
  if (c.row != 25) {
    EXPECT_EQ(row_text(image, 25), std::string(80, 'Y'));
  }
  // One corner cell is enough to detect a scroll: row 1 shows 'B' after one and 'A' without.
  EXPECT_EQ(image.at(1, 80).code, c.scrolled ? 'B' : 'A');
}

// The room left is 81 minus the column, so column 75 takes 6 characters and a seventh moves the
// whole text to the next row. Column 2 on row 24 has room for 79, so 80 characters scroll first.
// From column 1 a longer text is not moved: 90 characters fill row 3 and run on into row 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitCheckTest,
    ::testing::Values(FitCase{3, 75, 6, 3, 75, false},   // fits exactly into 75..80
                      FitCase{3, 75, 7, 4, 1, false},    // one too many: next row
                      FitCase{3, 1, 90, 3, 1, false},    // from column 1: no break first
                      FitCase{24, 75, 7, 24, 1, true},   // on row 24: scrolls
                      FitCase{25, 75, 7, 24, 1, true},   // on row 25: lands on row 24
                      FitCase{24, 2, 80, 24, 1, true}));

TEST_F(LetteredScreenTest, LineBreakOnRow25ScrollsTheAreaAboveAndKeepsRow25) {
  screen.locate(25, 70);
  screen.print_text("0123456789abc");  // 13 characters do not fit into 70..80
  // A break on row 25 leads up to row 24, not to a row below, so the text lands in the row the
  // scroll has just emptied.
  EXPECT_EQ(screen.cursor_row(), 24);
  EXPECT_EQ(row_text(screen.image(), 24).substr(0, 14), "0123456789abc ");
  EXPECT_EQ(row_text(screen.image(), 23), std::string(80, 'X'));
  EXPECT_EQ(row_text(screen.image(), 25), std::string(80, 'Y'));
  EXPECT_EQ(row_text(screen.image(), 1), std::string(80, 'B'));
}

TEST_F(LetteredScreenTest, PendingWrapBreaksOnlyWhenTheNextCharacterComes) {
  screen.locate(24, 79);
  screen.print_text("ab");
  EXPECT_EQ(screen.cursor_column(), 81);
  EXPECT_EQ(row_text(screen.image(), 1), std::string(80, 'A'));  // no scroll yet
  // The "c" carries out the wrap: rows 2 to 24 move up, taking "ab" to row 23, and "c" goes to row
  // 24, column 1. That leaves the cursor on column 2.
  screen.print_text("c");
  EXPECT_EQ(screen.cursor_row(), 24);
  EXPECT_EQ(screen.cursor_column(), 2);
  EXPECT_EQ(row_text(screen.image(), 23).substr(78), "ab");
  EXPECT_EQ(row_text(screen.image(), 24), "c" + std::string(79, ' '));
  EXPECT_EQ(row_text(screen.image(), 25), std::string(80, 'Y'));
}

TEST_F(LetteredScreenTest, LocateEndsAPendingWrap) {
  screen.locate(2, 80);
  screen.print_text("z");
  EXPECT_EQ(screen.cursor_column(), 81);
  screen.locate(2, 80);
  EXPECT_EQ(screen.cursor_column(), 80);
  // With the wrap cancelled, "w" replaces "z" in column 80. Had it still been pending, "w" would
  // have gone to row 3, which must keep its 'C's.
  screen.print_text("w");
  EXPECT_EQ(screen.image().at(2, 80).code, 'w');
  EXPECT_EQ(row_text(screen.image(), 3), std::string(80, 'C'));
}

TEST_F(LetteredScreenTest, AnEmptyTextChangesNothing) {
  screen.print_text("");
  EXPECT_EQ(screen.image().cursor, CursorLook::as_found);  // not even the cursor's look
  screen.locate(24, 80);
  screen.print_text("q");
  const ScreenImage before = screen.image();
  screen.print_text("");
  screen.print_text(repeat_char(0, 219));
  EXPECT_EQ(screen.image(), before);
  EXPECT_EQ(screen.cursor_column(), 81);  // the pending wrap is still pending
  // This proves the wrap survived the empty texts: "r" breaks the line, scrolls, and appears in
  // column 1 of row 24.
  screen.print_text("r");
  EXPECT_EQ(screen.image().at(24, 1).code, 'r');
}

TEST_F(ScreenTest, CursorLookFollowsTheFlagFromTheFirstPlacingOperation) {
  EXPECT_EQ(screen.image().cursor, CursorLook::as_found);
  screen.set_colour(1, 7);  // places nothing
  EXPECT_EQ(screen.image().cursor, CursorLook::as_found);
  // Printing counts as placing the cursor. The visible flag starts out false, so the first text
  // hides a cursor that was left as found until then.
  screen.print_text("a");
  EXPECT_EQ(screen.image().cursor, CursorLook::hidden);
  screen.locate(3, 4, 1);
  EXPECT_EQ(screen.image().cursor, CursorLook::shown);
  screen.locate(5, 6);  // two arguments keep the setting
  EXPECT_EQ(screen.image().cursor, CursorLook::shown);
  screen.locate(1, 1, 0);
  EXPECT_EQ(screen.image().cursor, CursorLook::hidden);
  screen.clear_screen();
  EXPECT_EQ(screen.image().cursor, CursorLook::hidden);
  // Only the look changes; the cursor stays where clear_screen put it.
  screen.show_cursor_again();
  EXPECT_EQ(screen.image().cursor, CursorLook::shown);
  EXPECT_EQ(screen.cursor_row(), 1);
  expect_presented();
}

// A fresh screen is needed here: in the test above the look had already left as_found before
// clear_screen ran.
TEST_F(ScreenTest, ClearScreenHidesTheCursorAsFirstPlacingOperation) {
  screen.clear_screen();
  EXPECT_EQ(screen.image().cursor, CursorLook::hidden);
}

TEST_F(ScreenTest, Row25Column80IsAccepted) {
  screen.locate(25, 80);
  EXPECT_EQ(screen.cursor_row(), 25);
  EXPECT_EQ(screen.cursor_column(), 80);
  // Row 25 accepts the cursor both before and after this call.
  screen.hide_key_labels();
  screen.locate(25, 1);
  EXPECT_EQ(screen.cursor_row(), 25);
}

struct ScreenErrorCase {
  const char* what;
  // The action receives the screen as an argument because the table exists before the fixture
  // builds one.
  std::function<void(Screen&)> action;
  int error;
  friend std::ostream& operator<<(std::ostream& out, const ScreenErrorCase& c) {
    return out << c.what;
  }
};

class ScreenErrors : public LetteredScreenTest,
                     public ::testing::WithParamInterface<ScreenErrorCase> {};

TEST_P(ScreenErrors, RaiseTheNumberAndChangeNothing) {
  // Placing the cursor first settles its look as hidden, so a failing locate(0, 1, 1) that still
  // showed the cursor would be noticed in the image comparison.
  screen.locate(9, 9);
  const ScreenImage before = screen.image();
  const std::uint8_t attribute = screen.attribute();
  EXPECT_EQ(error_of([&] { GetParam().action(screen); }), GetParam().error);
  EXPECT_EQ(screen.image(), before);
  EXPECT_EQ(screen.attribute(), attribute);
  // The logical column is checked on its own because the image cannot tell column 80 from a
  // pending wrap.
  EXPECT_EQ(screen.cursor_column(), 9);
}

// Most cases lie one step outside a limit. Colour 256 also shows that the value is tested before
// being cut to a byte, where it would become a valid 0. The 25-position field is one longer than
// the widest accepted in the print_using table below.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScreenErrors,
    ::testing::Values(
        ScreenErrorCase{"set_colour(32, 0)", [](Screen& s) { s.set_colour(32, 0); }, 5},
        ScreenErrorCase{"set_colour(0, 16)", [](Screen& s) { s.set_colour(0, 16); }, 5},
        ScreenErrorCase{"set_colour(-1, 0)", [](Screen& s) { s.set_colour(-1, 0); }, 5},
        ScreenErrorCase{"set_colour(0, -1)", [](Screen& s) { s.set_colour(0, -1); }, 5},
        ScreenErrorCase{"set_colour(256, 0)", [](Screen& s) { s.set_colour(256, 0); }, 5},
        ScreenErrorCase{"locate(0, 1)", [](Screen& s) { s.locate(0, 1); }, 5},
        ScreenErrorCase{"locate(26, 1)", [](Screen& s) { s.locate(26, 1); }, 5},
        ScreenErrorCase{"locate(25, 81)", [](Screen& s) { s.locate(25, 81); }, 5},
        ScreenErrorCase{"locate(1, 0)", [](Screen& s) { s.locate(1, 0); }, 5},
        ScreenErrorCase{"locate(-1, 1)", [](Screen& s) { s.locate(-1, 1); }, 5},
        ScreenErrorCase{"locate(1, 1, 2)", [](Screen& s) { s.locate(1, 1, 2); }, 5},
        ScreenErrorCase{"locate(1, 1, -1)", [](Screen& s) { s.locate(1, 1, -1); }, 5},
        ScreenErrorCase{"locate(0, 1, 1)", [](Screen& s) { s.locate(0, 1, 1); }, 5},
        ScreenErrorCase{"locate(1, 81, 0)", [](Screen& s) { s.locate(1, 81, 0); }, 5},
        ScreenErrorCase{"print_using(\"\", 1)", [](Screen& s) { s.print_using("", 1); }, 5},
        ScreenErrorCase{"print_using 25 positions",
                        [](Screen& s) { s.print_using(std::string(25, '#'), 1); }, 5}));

// ---- print_using --------------------------------------------------------------------------

struct UsingCase {
  std::string format;
  double value;
  std::string shown;
  friend std::ostream& operator<<(std::ostream& out, const UsingCase& c) {
    return out << '"' << c.format << "\" " << c.value;
  }
};

class PrintUsing : public ScreenTest, public ::testing::WithParamInterface<UsingCase> {};

TEST_P(PrintUsing, WritesTheValueThroughTheField) {
  screen.locate(3, 5);
  screen.print_using(GetParam().format, GetParam().value);
  const std::string& shown = GetParam().shown;
  // The text starts in column 5, which is index 4. One character more is compared with a blank, so
  // surplus output after the field is caught.
  EXPECT_EQ(row_text(screen.image(), 3).substr(4, shown.size() + 1), shown + " ");
  EXPECT_EQ(screen.cursor_column(), 5 + static_cast<int>(shown.size()));
  expect_presented();
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. A minus sign takes up a position, so
// -5 fills two while -10 needs three and is printed in full after a "%".
INSTANTIATE_TEST_SUITE_P(
    KeyNumbers, PrintUsing,
    ::testing::Values(UsingCase{"##", 1, " 1"}, UsingCase{"##", 5, " 5"}, UsingCase{"##", 9, " 9"},
                      UsingCase{"##", 10, "10"}, UsingCase{"##", 100, "%100"},
                      UsingCase{"##", -5, "-5"}, UsingCase{"##", 0, " 0"},
                      UsingCase{"##", 2.5, " 3"}, UsingCase{"##", -2.5, "-3"},
                      UsingCase{"##", 2.4, " 2"}, UsingCase{"##", -10, "%-10"}));

// Rounding comes before the width check, so 99.5 becomes 100 and overflows two positions.
// 0.49999999999999994 must give 0; adding 0.5 and cutting off would give 1, because that sum
// rounds to 1.0 in double. -0.4 rounds to a zero without a minus. 12345 in one position is four
// too many and still prints plainly.
INSTANTIATE_TEST_SUITE_P(
    More, PrintUsing,
    ::testing::Values(UsingCase{"Key ## on", 7, "Key  7 on"}, UsingCase{"#", 0.5, "1"},
                      UsingCase{"##", -0.4, " 0"}, UsingCase{"##", 99.5, "%100"},
                      UsingCase{"####", 42, "  42"}, UsingCase{"#", 12345, "%12345"},
                      UsingCase{"##", 0.49999999999999994, " 0"},
                      UsingCase{"##", 9.4999999, " 9"}, UsingCase{"##", 1.0e-20, " 0"},
                      UsingCase{std::string(24, '#'), 7, std::string(23, ' ') + "7"},
                      // More than four positions too many: exponent form after the "%".
                      UsingCase{"#", 123456, "%1.23456E+05"},
                      UsingCase{"##", -12345678, "%-1.234568E+07"},
                      UsingCase{"##", 1e20, "%1E+20"}));

// The result is " 5", two characters with room for one. print_text would move both to row 3, but
// here the blank stays in column 80 and the "5" wraps.
TEST_F(ScreenTest, PrintUsingMakesNoFitCheck) {
  screen.locate(2, 80);
  screen.print_using("##", 5);
  EXPECT_EQ(screen.image().at(2, 80).code, ' ');
  EXPECT_EQ(screen.image().at(3, 1).code, '5');
  EXPECT_EQ(screen.cursor_row(), 3);
  EXPECT_EQ(screen.cursor_column(), 2);
}

TEST_F(ScreenTest, PrintUsingWithoutAFieldWritesTheFormatThenFails) {
  screen.locate(4, 1);
  EXPECT_EQ(error_of([&] { screen.print_using("abc", 3); }), 5);
  // Unlike the failures in the ScreenErrors table, this one leaves output behind: the missing
  // field is reported only after the literal text has been written and presented.
  EXPECT_EQ(row_text(screen.image(), 4).substr(0, 4), "abc ");
  expect_presented();
}

}  // namespace
}  // namespace services
