// Drawing the text screen into pixels the way the VGA does in its 80x25 colour text mode:
// glyph bits in the foreground colour, the rest in the background colour, attribute bit 7
// blinking, the underline cursor blinking at its own rate.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/display/font.h"
#include "platform/host.h"

namespace platform::display {

/// 0xAARRGGBB of the 16 text colours as the VGA's DAC holds them at start (6-bit levels
/// 0, 21, 42 and 63, each widened to 8 bits as v * 4 + v / 16).
const std::array<std::uint32_t, 16>& vga_palette();

/// What blinks is on or off at a moment.
struct BlinkPhase {
  bool text_on = true;    // blinking characters show their foreground
  bool cursor_on = true;  // the cursor shows
  friend bool operator==(const BlinkPhase&, const BlinkPhase&) = default;
};

/// The phase at `periods` of the timer clock. The VGA refreshes at 70.086 Hz; the cursor
/// changes every 8 frames and blinking text every 16.
BlinkPhase blink_phase(std::uint64_t periods);

/// The first period after `periods` at which the cursor's phase (and so possibly the
/// text's) changes.
std::uint64_t next_blink_change(std::uint64_t periods);

/// The underline cursor covers these rows of its cell.
inline constexpr int cursor_first_row = 14;
inline constexpr int cursor_last_row = 15;

/// Width of the 80x25 screen in pixels for cells `cell_width` (8 or 9) wide.
constexpr int screen_width(int cell_width) { return cell_width * screen_columns; }
inline constexpr int screen_height = glyph_height * screen_rows;

/// Draws `image` into `pixels` (screen_width(cell_width) * screen_height of 0xAARRGGBB,
/// rows top first). Cells 9 wide repeat the eighth column for codes 192 to 223 so the
/// box-drawing and block characters join, and leave it in the background for the rest.
void draw_screen(const ScreenImage& image, const PcFont& font, BlinkPhase phase,
                 int cell_width, std::span<std::uint32_t> pixels);

/// Where the screen of `width` x `height` pixels goes in a window's drawing area.
struct Placement {
  int x = 0, y = 0, width = 0, height = 0;
  bool smooth = false;  // smaller than the screen: filtered down, not picked pixel by pixel
  friend bool operator==(const Placement&, const Placement&) = default;
};

/// The whole screen, centred and letterboxed: at the largest whole scale that fits, or, in
/// an area smaller than the screen, shrunk to fit with its shape kept. Never a part of it.
Placement place_screen(int area_width, int area_height, int width, int height);

}  // namespace platform::display
