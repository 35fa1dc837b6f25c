/*
 * Turns a grid of character cells into 32-bit pixels, derives the blink phases from the timer
 * clock and fits the picture into a window area. The functions share only constants, so no order
 * of calls is needed. A phase from blink_phase goes into draw_screen, and next_blink_change tells
 * when that phase runs out. place_screen works on sizes alone and touches no pixels.
 */
#include "platform/display/raster.h"

#include <algorithm>

#include <cassert>
#include <cmath>

namespace platform::display {
namespace {

// The division adds the top two bits back at the bottom, so 63 reaches 252 + 3 = 255 and full
// white is possible; 42 gives 168 + 2 = 170.
constexpr std::uint32_t widen(std::uint32_t six_bits) { return six_bits * 4 + six_bits / 16; }

constexpr std::uint32_t dac(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  return 0xFF000000u | widen(r) << 16 | widen(g) << 8 | widen(b);
}

// The VGA's 25.175 MHz dot clock over 800 x 449 dots a frame.
constexpr double vga_frame_hz = 25'175'000.0 / (800.0 * 449.0);
constexpr std::uint64_t cursor_frames = 8;  // frames per cursor phase
// Must stay a multiple of cursor_frames: next_blink_change steps by cursor phases alone and meets
// each text change only because it falls on one.
constexpr std::uint64_t text_frames = 16;   // frames per blinking-text phase

// Counts completed frames, rounding down: 136,195 periods give 7 and 136,196 give 8.
std::uint64_t frame_at(std::uint64_t periods) {
  return static_cast<std::uint64_t>(static_cast<double>(periods) * vga_frame_hz /
                                    static_cast<double>(timer_hz));
}

}  // namespace

const std::array<std::uint32_t, 16>& vga_palette() {
  static constexpr std::array<std::uint32_t, 16> palette = {
      dac(0, 0, 0),    dac(0, 0, 42),   dac(0, 42, 0),   dac(0, 42, 42),
      dac(42, 0, 0),   dac(42, 0, 42),  dac(42, 21, 0),  dac(42, 42, 42),
      dac(21, 21, 21), dac(21, 21, 63), dac(21, 63, 21), dac(21, 63, 63),
      dac(63, 21, 21), dac(63, 21, 63), dac(63, 63, 21), dac(63, 63, 63)};
  return palette;
}

BlinkPhase blink_phase(std::uint64_t periods) {
  const std::uint64_t frame = frame_at(periods);
  return BlinkPhase{(frame / text_frames) % 2 == 0, (frame / cursor_frames) % 2 == 0};
}

std::uint64_t next_blink_change(std::uint64_t periods) {
  // Rounds up to the next multiple of 8, strictly later than the current frame: 7 gives 8, but 8
  // gives 16.
  const std::uint64_t next_frame = (frame_at(periods) / cursor_frames + 1) * cursor_frames;
  auto at = static_cast<std::uint64_t>(
      std::ceil(static_cast<double>(next_frame) * static_cast<double>(timer_hz) / vga_frame_hz));
  // Rounding may land a period early; step until the frame count has moved on.
  while (frame_at(at) < next_frame) ++at;
  return at > periods ? at : periods + 1;
}

void draw_screen(const ScreenImage& image, const PcFont& font, BlinkPhase phase,
                 int cell_width, std::span<std::uint32_t> pixels) {
  assert(cell_width == 8 || cell_width == 9);
  const int width = screen_width(cell_width);
  // The caller must provide this much room, since the loops below write through raw pointers: 640
  // x 400 = 256,000 pixels for cells 8 wide.
  assert(pixels.size() >= static_cast<std::size_t>(width * screen_height));
  const auto& palette = vga_palette();
  const bool cursor_drawn = image.cursor != CursorLook::hidden && phase.cursor_on;

  for (int row = 1; row <= screen_rows; ++row) {
    for (int column = 1; column <= screen_columns; ++column) {
      const Cell& cell = image.at(row, column);
      // Bit 7 is the blink flag, so the mask keeps it out of the colour: 0x9E is blinking,
      // background 1, foreground 14.
      const std::uint32_t background = palette[(cell.attribute >> 4) & 0x07];
      const bool blinking_off = (cell.attribute & 0x80) != 0 && !phase.text_on;
      const std::uint32_t foreground =
          blinking_off ? background : palette[cell.attribute & 0x0F];
      const Glyph& glyph = font.glyphs[cell.code];
      const bool joins = cell.code >= 192 && cell.code <= 223;
      const bool cursor_here =
          cursor_drawn && row == image.cursor_row && column == image.cursor_column;

      // Rows and columns count from 1. At 8 wide, row 2, column 3 starts at 16 * 640 + 16 =
      // 10,256.
      std::uint32_t* origin = pixels.data() + static_cast<std::size_t>((row - 1) * glyph_height) * width +
                              static_cast<std::size_t>((column - 1) * cell_width);
      for (int y = 0; y < glyph_height; ++y) {
        std::uint32_t* line = origin + static_cast<std::size_t>(y) * width;
        if (cursor_here && y >= cursor_first_row && y <= cursor_last_row) {
          // The cursor takes the cell's foreground colour, blinking text or not.
          const std::uint32_t colour = palette[cell.attribute & 0x0F];
          for (int x = 0; x < cell_width; ++x) line[x] = colour;
          continue;
        }
        const std::uint8_t bits = glyph[y];
        for (int x = 0; x < glyph_width; ++x)
          line[x] = (bits & (0x80 >> x)) ? foreground : background;
        // Written for every code, or the ninth pixel would keep what the buffer held before.
        if (cell_width == 9) line[8] = (joins && (bits & 0x01)) ? foreground : background;
      }
    }
  }
}

Placement place_screen(int area_width, int area_height, int width, int height) {
  Placement p;
  if (area_width <= 0 || area_height <= 0 || width <= 0 || height <= 0) return p;
  const int whole = std::min(area_width / width, area_height / height);
  if (whole >= 1) {
    p.width = width * whole;
    p.height = height * whole;
  } else {
    // The side that limits takes the area's size; the other keeps the screen's shape.
    p.smooth = true;
    // Cross-multiplying compares the two ratios without rounding. For 640 x 400 in 300 x 200,
    // 120,000 <= 128,000, so the width limits and the height becomes 120,000 / 640 = 187.
    if (static_cast<long>(area_width) * height <= static_cast<long>(area_height) * width) {
      p.width = area_width;
      p.height = std::max(1, static_cast<int>(static_cast<long>(area_width) * height / width));
    } else {
      p.height = area_height;
      p.width = std::max(1, static_cast<int>(static_cast<long>(area_height) * width / height));
    }
  }
  // An odd pixel left over goes to the right or bottom: (200 - 187) / 2 = 6 above, 7 below.
  p.x = (area_width - p.width) / 2;
  p.y = (area_height - p.height) / 2;
  return p;
}

}  // namespace platform::display
