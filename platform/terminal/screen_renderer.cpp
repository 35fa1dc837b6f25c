/*
 * Turns a screen image into the shortest practical run of control strings and text for one
 * terminal. The constructor prepares a string for each of the 256 attributes and characters, so
 * drawing is mostly table lookup. Rendering compares the image with a copy of what was last sent,
 * and also tracks the terminal's cursor position and attribute to leave out moves and colour
 * changes that are not needed. That tracking must match the real terminal: after other output, the
 * position has to be declared lost or the whole picture invalid before the next render.
 */
#include "platform/terminal/screen_renderer.h"

#include <limits>

#include "platform/cp437.h"

namespace platform::terminal {
namespace {

// Indexed by PC colour number, so the order matters. Entry 6 is brown, with green halved to 0x55,
// and breaks the pattern of the other dark colours.
constexpr Rgb vga[16] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
};

// PC colour bits are blue 1, green 2, red 4; ANSI's are red 1, green 2, blue 4.
constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Needs an index of 16 to 255. For 130, i is 114, giving steps 3, 1, 0 and so 175, 95, 0; the grey
// 248 is 8 + 10 * 16 = 168.
Rgb xterm256(int index) {
  if (index >= 232) {
    const auto level = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return {level, level, level};
  }
  constexpr std::uint8_t steps[6] = {0, 95, 135, 175, 215, 255};
  const int i = index - 16;
  return {steps[i / 36], steps[(i / 6) % 6], steps[i % 6]};
}

std::string direct(const char* layer, Rgb c) {
  return std::string("\x1b[") + layer + ";2;" + std::to_string(c.r) + ";" + std::to_string(c.g) +
         ";" + std::to_string(c.b) + "m";
}

}  // namespace

Rgb vga_colour(int pc) { return vga[pc & 15]; }

// Swaps the red and blue bits and keeps the brightness bit: PC 12, light red, becomes 1 + 8 = 9.
int ansi_colour(int pc) { return pc_to_ansi[pc & 7] + (pc & 8); }

// Compares squared distances; on a tie the lower index stays. Light grey (170) picks grey 248
// (168), distance 12, over cube level 175, distance 75.
int nearest_xterm256(int pc) {
  const Rgb want = vga_colour(pc);
  int best = 16;
  long best_distance = std::numeric_limits<long>::max();
  for (int i = 16; i < 256; ++i) {
    const Rgb c = xterm256(i);
    const long dr = c.r - want.r, dg = c.g - want.g, db = c.b - want.b;
    const long d = dr * dr + dg * dg + db * db;
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

// Splits an attribute into foreground (bits 0 to 3), background (bits 4 to 6) and blink (bit 7):
// 0x9E is blinking 14 on 1.
ScreenRenderer::ScreenRenderer(Capabilities caps) : caps_(std::move(caps)) {
  for (int a = 0; a < 256; ++a) {
    const int fg = a & 15, bg = (a >> 4) & 7;
    // Starting from plain makes each string complete in itself, so bold, blink or reverse from the
    // previous attribute cannot linger.
    std::string s = caps_.plain;
    if (a & 0x80) s += caps_.blink;
    switch (caps_.depth) {
      case ColourDepth::direct:
        s += direct("38", vga_colour(fg));
        s += direct("48", vga_colour(bg));
        break;
      case ColourDepth::indexed256:
        s += caps_.foreground(nearest_xterm256(fg));
        s += caps_.background(nearest_xterm256(bg));
        break;
      case ColourDepth::sixteen:
        s += caps_.foreground(ansi_colour(fg));
        s += caps_.background(ansi_colour(bg));
        break;
      case ColourDepth::eight:
        // Bright foregrounds are the bold form of the eight colours here.
        if (fg & 8) s += caps_.bold;
        // The mask removes the brightness that bold already expresses: PC 14 maps to 11, and is
        // sent as bold 3.
        s += caps_.foreground(ansi_colour(fg) & 7);
        s += caps_.background(ansi_colour(bg));
        break;
      case ColourDepth::none:
        if (fg & 8) s += caps_.bold;
        if (bg != 0) s += caps_.reverse;
        break;
    }
    attribute_strings_[a] = std::move(s);
    std::string glyph;
    // The loop counter serves here as a character code, not an attribute.
    append_utf8(glyph, cp437_to_unicode(static_cast<std::uint8_t>(a)));
    glyphs_[a] = std::move(glyph);
  }
}

void ScreenRenderer::set_terminal_size(int rows, int columns) {
  term_rows_ = rows;
  term_columns_ = columns;
}

// The position fields can stay, since the redraw sets them after clearing. Resetting the look
// makes the cursor's visibility go out again.
void ScreenRenderer::invalidate() {
  valid_ = false;
  look_ = Look::unknown;
}

// The cell copy stays valid, so no redraw follows. No real position or attribute equals -1, which
// forces a fresh move and attribute string before the next output.
void ScreenRenderer::lose_position() {
  at_row_ = at_column_ = -1;
  attribute_ = -1;
  cursor_row_ = cursor_column_ = -1;
}

void ScreenRenderer::render(const ScreenImage& image, std::string& out) {
  const bool redraw = !valid_;
  if (redraw) {
    // Plain goes first because many terminals clear with the current background colour.
    out += caps_.plain;
    out += caps_.clear;
    at_row_ = at_column_ = 1;
    attribute_ = -1;
    cursor_row_ = cursor_column_ = -1;
    valid_ = true;
  }
  bool wrote = false;
  for (int row = 1; row <= screen_rows; ++row) {
    for (int column = 1; column <= screen_columns; ++column) {
      const Cell& cell = image.at(row, column);
      Cell& shown = shown_.at(row, column);
      if (!redraw && cell == shown) continue;
      // Recorded before the skip below, so an unshown last cell is not taken as changed in every
      // frame.
      shown = cell;
      const bool last_cell = row == term_rows_ && column == term_columns_;
      if (last_cell && caps_.last_cell_scrolls && caps_.margins_off.empty()) {
        // Writing there would scroll the whole terminal; that one cell stays unshown.
        continue;
      }
      // Neighbouring changed cells need one move for the whole run, as each glyph leaves the
      // cursor at the next column.
      if (at_row_ != row || at_column_ != column) out += caps_.move(row - 1, column - 1);
      if (attribute_ != cell.attribute) {
        out += attribute_strings_[cell.attribute];
        attribute_ = cell.attribute;
      }
      if (last_cell && caps_.last_cell_scrolls) out += caps_.margins_off;
      out += glyphs_[cell.code];
      if (last_cell && caps_.last_cell_scrolls) out += caps_.margins_on;
      wrote = true;
      at_row_ = row;
      // After the last column the terminal's cursor waits to wrap: its place is not certain.
      at_column_ = column < screen_columns && column < term_columns_ ? column + 1 : -1;
    }
  }
  const int row = image.cursor_row, column = image.cursor_column < 1 ? 1 : image.cursor_column;
  // Drawing moves the terminal's cursor away, so it must be put back even if the image's cursor
  // has not moved.
  if (wrote || row != cursor_row_ || column != cursor_column_) {
    if (at_row_ != row || at_column_ != column) out += caps_.move(row - 1, column - 1);
    at_row_ = row;
    at_column_ = column;
    cursor_row_ = row;
    cursor_column_ = column;
  }
  // A look that is neither hidden nor shown sends nothing and leaves the terminal's cursor as it
  // is.
  if (image.cursor == CursorLook::hidden && look_ != Look::hidden) {
    out += caps_.cursor_hidden;
    look_ = Look::hidden;
  } else if (image.cursor == CursorLook::shown && look_ != Look::shown) {
    out += caps_.cursor_shown;
    look_ = Look::shown;
  }
}

}  // namespace platform::terminal
