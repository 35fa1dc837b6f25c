#include "platform/display/raster.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::display {
namespace {

// The VGA's start-up DAC: each channel 0, 21, 42 or 63 of 64, shown as 00, 55, AA, FF.
constexpr std::uint32_t black = 0xFF000000, blue = 0xFF0000AA, cyan = 0xFF00AAAA,
                        brown = 0xFFAA5500, light_grey = 0xFFAAAAAA, dark_grey = 0xFF555555,
                        light_blue = 0xFF5555FF, yellow = 0xFFFFFF55, white = 0xFFFFFFFF;

TEST(VgaPalette, IsTheDacAtStart) {
  const std::array<std::uint32_t, 16> expected = {
      black,      blue,       0xFF00AA00, cyan,       0xFFAA0000, 0xFFAA00AA, brown,  light_grey,
      dark_grey,  light_blue, 0xFF55FF55, 0xFF55FFFF, 0xFFFF5555, 0xFFFF55FF, yellow, white};
  EXPECT_EQ(vga_palette(), expected);
}

// A font whose glyphs show the geometry: the full block, the left half block, a horizontal
// line through row 8 (code 196) and a glyph with its last column lit (code 'A').
PcFont geometry_font() {
  PcFont font;
  font.glyphs[219].fill(0xFF);
  font.glyphs[221].fill(0xF0);
  font.glyphs[196][8] = 0xFF;
  font.glyphs['A'].fill(0x01);
  return font;
}

struct Canvas {
  explicit Canvas(int cell_width) : cell_width(cell_width),
      pixels(static_cast<std::size_t>(screen_width(cell_width)) * screen_height, 0x12345678) {}
  // Pixel (x, y) of the cell at row, column.
  std::uint32_t at(int row, int column, int x, int y) const {
    return pixels[static_cast<std::size_t>((row - 1) * 16 + y) * screen_width(cell_width) +
                  (column - 1) * cell_width + x];
  }
  int cell_width;
  std::vector<std::uint32_t> pixels;
};

ScreenImage screen_with(int row, int column, Cell cell) {
  ScreenImage image;
  image.cursor = CursorLook::hidden;
  image.at(row, column) = cell;
  return image;
}

TEST(DrawScreen, FullBlockFillsItsCellInTheForeground) {
  Canvas canvas(8);
  draw_screen(screen_with(12, 40, {219, 0x3F}), geometry_font(), {}, 8, canvas.pixels);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(canvas.at(12, 40, x, y), white) << x << "," << y;
  EXPECT_EQ(canvas.at(12, 39, 7, 0), black);  // its neighbours keep 07h blanks
  EXPECT_EQ(canvas.at(12, 41, 0, 15), black);
}

TEST(DrawScreen, HalfBlockIsExactlyTheLeftHalf) {
  for (const auto& [attribute, right] : {std::pair{0x0F, black}, std::pair{0x3F, cyan}}) {
    Canvas canvas(8);
    draw_screen(screen_with(12, 77, {221, static_cast<std::uint8_t>(attribute)}), geometry_font(),
                {}, 8, canvas.pixels);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(canvas.at(12, 77, x, y), x < 4 ? white : right) << x << "," << y;
  }
}

TEST(DrawScreen, BackgroundTakesOnlyThreeBitsAndBlinkHidesTheForeground) {
  Canvas canvas(8);
  ScreenImage image = screen_with(1, 1, {219, 0x9E});  // blinking yellow on blue
  image.at(1, 2) = {219, 0x1E};                        // steady yellow on blue
  draw_screen(image, geometry_font(), {true, true}, 8, canvas.pixels);
  EXPECT_EQ(canvas.at(1, 1, 3, 3), yellow);
  draw_screen(image, geometry_font(), {false, true}, 8, canvas.pixels);
  EXPECT_EQ(canvas.at(1, 1, 3, 3), blue);
  EXPECT_EQ(canvas.at(1, 2, 3, 3), yellow);
  image.at(1, 3) = {32, 0xF0};  // blink bit with background 7: light grey, not white
  draw_screen(image, geometry_font(), {true, true}, 8, canvas.pixels);
  EXPECT_EQ(canvas.at(1, 3, 0, 0), light_grey);
}

TEST(DrawScreen, UnderlineCursorShowsOnItsRowsOnlyWhenShownAndInPhase) {
  struct Case {
    CursorLook look;
    BlinkPhase phase;
    bool drawn;
  };
  for (const Case& c : {Case{CursorLook::shown, {true, true}, true},
                        Case{CursorLook::as_found, {true, true}, true},
                        Case{CursorLook::shown, {true, false}, false},
                        Case{CursorLook::hidden, {true, true}, false}}) {
    Canvas canvas(8);
    ScreenImage image;
    image.at(23, 1) = {32, 0x17};  // light grey on blue
    image.cursor_row = 23;
    image.cursor_column = 1;
    image.cursor = c.look;
    draw_screen(image, geometry_font(), c.phase, 8, canvas.pixels);
    for (int y = 0; y < 16; ++y) {
      const bool underline = c.drawn && y >= cursor_first_row && y <= cursor_last_row;
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(canvas.at(23, 1, x, y), underline ? light_grey : blue)
            << static_cast<int>(c.look) << " " << x << "," << y;
    }
    EXPECT_EQ(canvas.at(23, 2, 0, 15), black);
  }
}

TEST(DrawScreen, NineDotCellsRepeatTheEighthColumnOnlyForLineCharacters) {
  Canvas canvas(9);
  ScreenImage image = screen_with(5, 10, {196, 0x07});
  image.at(5, 11) = {'A', 0x07};
  image.at(5, 12) = {219, 0x07};
  draw_screen(image, geometry_font(), {}, 9, canvas.pixels);
  EXPECT_EQ(canvas.at(5, 10, 8, 8), light_grey);  // the line joins the next cell
  EXPECT_EQ(canvas.at(5, 10, 8, 7), black);
  EXPECT_EQ(canvas.at(5, 11, 7, 3), light_grey);
  EXPECT_EQ(canvas.at(5, 11, 8, 3), black);       // letters keep a gap
  EXPECT_EQ(canvas.at(5, 12, 8, 0), light_grey);  // 219 is among 192..223
  EXPECT_EQ(canvas.pixels.size(), 720u * 400u);
}

TEST(BlinkPhase, FollowsTheVgaFrameCounter) {
  // A frame is 800 x 449 dots of the 25.175 MHz clock: 17,024.4 timer periods. The cursor
  // turns every 8 frames (136,195.5 periods), blinking text every 16 (272,391.0).
  EXPECT_EQ(blink_phase(0), (BlinkPhase{true, true}));
  EXPECT_EQ(blink_phase(136'195), (BlinkPhase{true, true}));
  EXPECT_EQ(blink_phase(136'196), (BlinkPhase{true, false}));
  EXPECT_EQ(blink_phase(272'391), (BlinkPhase{true, false}));
  EXPECT_EQ(blink_phase(272'392), (BlinkPhase{false, true}));
  EXPECT_EQ(next_blink_change(0), 136'196u);
  EXPECT_EQ(next_blink_change(136'195), 136'196u);
  EXPECT_EQ(next_blink_change(136'196), 272'392u);
}

// The 640x400 screen in drawing areas of every kind: always whole, centred.
TEST(PlaceScreen, WholeMultiplesWhereTheyFitAndShrunkToFitBelow) {
  struct Case {
    int width, height;
    Placement expected;
  };
  const Case cases[] = {
      {640, 400, {0, 0, 640, 400, false}},
      {1280, 800, {0, 0, 1280, 800, false}},
      {1000, 700, {180, 150, 640, 400, false}},   // not yet twice: once, letterboxed
      {1600, 1000, {160, 100, 1280, 800, false}},
      {2000, 400, {680, 0, 640, 400, false}},
      {300, 200, {0, 6, 300, 187, true}},         // 300 / 640 of 400 is 187.5
      {320, 400, {0, 100, 320, 200, true}},
      {639, 400, {0, 0, 639, 399, true}},
      {1000, 300, {260, 0, 480, 300, true}},      // the height limits: 300 / 400 of 640
      {1, 1, {0, 0, 1, 1, true}},
      {0, 400, {0, 0, 0, 0, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(place_screen(c.width, c.height, 640, 400), c.expected) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace platform::display
