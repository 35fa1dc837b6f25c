#include "platform/terminal/screen_renderer.h"

#include <gtest/gtest.h>

namespace platform::terminal {
namespace {

// Readable stand-ins for the control strings, so expected output can be written out whole.
Capabilities readable(ColourDepth depth) {
  Capabilities caps;
  caps.clear = "<C>";
  caps.plain = "<0>";
  caps.blink = "<K>";
  caps.bold = "<D>";
  caps.reverse = "<R>";
  caps.cursor_hidden = "<H>";
  caps.cursor_shown = "<S>";
  caps.depth = depth;
  caps.move = [](int r, int c) { return "<M" + std::to_string(r) + "," + std::to_string(c) + ">"; };
  caps.foreground = [](int n) { return "<F" + std::to_string(n) + ">"; };
  caps.background = [](int n) { return "<B" + std::to_string(n) + ">"; };
  return caps;
}

TEST(Palette, PcColoursOntoAnsiNumbers) {
  // PC: 0 black 1 blue 2 green 3 cyan 4 red 5 magenta 6 brown 7 grey; ANSI counts red first.
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(ansi_colour(pc), expected[pc]) << "PC colour " << pc;
}

TEST(Palette, VgaColours) {
  EXPECT_EQ(vga_colour(1), (Rgb{0x00, 0x00, 0xAA}));
  EXPECT_EQ(vga_colour(6), (Rgb{0xAA, 0x55, 0x00}));  // brown, not dark yellow
  EXPECT_EQ(vga_colour(7), (Rgb{0xAA, 0xAA, 0xAA}));
  EXPECT_EQ(vga_colour(8), (Rgb{0x55, 0x55, 0x55}));
  EXPECT_EQ(vga_colour(14), (Rgb{0xFF, 0xFF, 0x55}));
}

TEST(Palette, NearestOfThe256Colours) {
  // Cube levels 0,95,135,175,215,255 (index 16 + 36r + 6g + b), greys 8+10k (index 232 + k):
  // AA (170) is nearest 175, 55 (85) nearest 95; greys AA and 55 are nearest 168 and 88.
  const int expected[16] = {16, 19, 34, 37, 124, 127, 130, 248,
                            240, 63, 83, 87, 203, 207, 227, 231};
  for (int pc = 0; pc < 16; ++pc) {
    EXPECT_EQ(nearest_xterm256(pc), expected[pc]) << "PC colour " << pc;
  }
}

struct AttributeCase {
  ColourDepth depth;
  std::uint8_t attribute;
  std::string expected;
};

TEST(ScreenRenderer, AttributeStrings) {
  const AttributeCase cases[] = {
      {ColourDepth::sixteen, 0x1F, "<0><F15><B4>"},     // bright white on blue
      {ColourDepth::sixteen, 0x71, "<0><F4><B7>"},      // blue on light grey
      {ColourDepth::sixteen, 0x3F, "<0><F15><B6>"},     // bright white on cyan
      {ColourDepth::sixteen, 0x6C, "<0><F9><B3>"},      // light red on brown
      {ColourDepth::sixteen, 0x9E, "<0><K><F11><B4>"},  // blinking yellow on blue
      {ColourDepth::eight, 0x1E, "<0><D><F3><B4>"},     // yellow is bold brown
      {ColourDepth::eight, 0x07, "<0><F7><B0>"},
      {ColourDepth::indexed256, 0x1E, "<0><F227><B19>"},
      {ColourDepth::indexed256, 0x07, "<0><F248><B16>"},
      {ColourDepth::direct, 0x6E, "<0>\x1b[38;2;255;255;85m\x1b[48;2;170;85;0m"},
      {ColourDepth::none, 0x71, "<0><R>"},
  };
  for (const auto& c : cases) {
    ScreenRenderer renderer(readable(c.depth));
    EXPECT_EQ(renderer.attribute_string(c.attribute), c.expected)
        << "attribute " << int(c.attribute) << " depth " << int(c.depth);
  }
}

std::string blank_screen_output() {
  // A redraw of blank 07h cells: clear, then 80 blanks a row, moving at each row start.
  std::string s = "<0><C>";
  for (int row = 0; row < 25; ++row) {
    if (row > 0) s += "<M" + std::to_string(row) + ",0>";
    if (row == 0) s += "<0><F7><B0>";
    s += std::string(80, ' ');
  }
  return s;
}

// What the renderer sends for `image`, from where its last frame left the terminal.
std::string frame(ScreenRenderer& renderer, const ScreenImage& image) {
  std::string out;
  renderer.render(image, out);
  return out;
}

TEST(ScreenRenderer, FirstRenderClearsAndDrawsEveryCell) {
  ScreenRenderer renderer(readable(ColourDepth::sixteen));
  EXPECT_EQ(frame(renderer, ScreenImage{}), blank_screen_output() + "<M0,0>");
}

TEST(ScreenRenderer, OnlyChangedCellsAreSent) {
  ScreenRenderer renderer(readable(ColourDepth::sixteen));
  ScreenImage image;
  frame(renderer, image);
  EXPECT_EQ(frame(renderer, image), "") << "nothing changed, nothing sent";

  image.at(5, 10) = Cell{219, 0x1E};
  image.at(5, 11) = Cell{221, 0x1E};
  image.at(25, 80) = Cell{'Q', 0x07};
  EXPECT_EQ(frame(renderer, image), "<M4,9><0><F11><B4>\u2588\u258C<M24,79><0><F7><B0>Q<M0,0>");
}

TEST(ScreenRenderer, CursorLookAndPlace) {
  ScreenRenderer renderer(readable(ColourDepth::sixteen));
  ScreenImage image;
  const std::string first = frame(renderer, image);  // as found: the look is left alone
  EXPECT_EQ(first.find("<H>"), std::string::npos);
  EXPECT_EQ(first.find("<S>"), std::string::npos);

  image.cursor = CursorLook::hidden;
  EXPECT_EQ(frame(renderer, image), "<H>");
  EXPECT_EQ(frame(renderer, image), "") << "hidden once is enough";

  image.cursor = CursorLook::shown;
  image.cursor_row = 23;
  image.cursor_column = 1;
  EXPECT_EQ(frame(renderer, image), "<M22,0><S>");
}

TEST(ScreenRenderer, InvalidateRedrawsEverything) {
  ScreenRenderer renderer(readable(ColourDepth::sixteen));
  ScreenImage image;
  frame(renderer, image);
  renderer.invalidate();
  EXPECT_EQ(frame(renderer, image), blank_screen_output() + "<M0,0>");
}

TEST(ScreenRenderer, LastCellOfAGlitchyTerminalIsWrittenWithMarginsOff) {
  Capabilities caps = readable(ColourDepth::sixteen);
  caps.last_cell_scrolls = true;
  caps.margins_off = "<m>";
  caps.margins_on = "<a>";
  ScreenRenderer renderer(caps);
  renderer.set_terminal_size(25, 80);
  const std::string out = frame(renderer, ScreenImage{});
  EXPECT_NE(out.find("<m> <a>"), std::string::npos);
  EXPECT_EQ(out.find("<m>"), out.rfind("<m>")) << "only the last cell";
}

}  // namespace
}  // namespace platform::terminal
