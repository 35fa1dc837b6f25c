// Draws the cell model on a terminal: only the cells that differ from what the terminal
// already shows, with the PC palette mapped onto what the terminal offers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/host.h"

namespace platform::terminal {

enum class ColourDepth : std::uint8_t { none, eight, sixteen, indexed256, direct };

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

/// The VGA text palette entry of PC colour `pc` (0..15).
Rgb vga_colour(int pc);
/// The ANSI colour number showing PC colour `pc` (the PC counts blue as 1, ANSI as 4).
int ansi_colour(int pc);
/// The entry of the xterm 256-colour cube or grey ramp (16..255) nearest to PC colour `pc`;
/// entries 0..15 are left out because users restyle them.
int nearest_xterm256(int pc);

/// The control strings of one terminal, as terminfo gives them.
struct Capabilities {
  std::string clear;           // clear the whole terminal, cursor home
  std::string plain;           // all attributes off (sgr0)
  std::string blink, bold, reverse;
  std::string cursor_hidden, cursor_shown;
  std::string margins_off, margins_on;  // rmam / smam, for the last cell of a glitchy terminal
  bool last_cell_scrolls = false;       // auto margins without the xenl delay
  ColourDepth depth = ColourDepth::none;
  std::function<std::string(int row, int column)> move;  // 0-based
  std::function<std::string(int colour)> foreground, background;  // indexed colours
};

/// Renders the screen's cells onto a terminal, as control strings and text.
class ScreenRenderer {
 public:
  explicit ScreenRenderer(Capabilities caps);

  /// The terminal's size, for the last-cell check.
  void set_terminal_size(int rows, int columns);
  /// Forget what the terminal shows: the next render clears it and draws every cell.
  void invalidate();
  /// Appends to `out` what brings the terminal from what it shows to `image`.
  void render(const ScreenImage& image, std::string& out);
  /// The terminal's cursor, colours and position are no longer known (something else wrote).
  void lose_position();

  const std::string& attribute_string(std::uint8_t attribute) const {
    return attribute_strings_[attribute];
  }

 private:
  Capabilities caps_;
  std::array<std::string, 256> attribute_strings_;
  std::array<std::string, 256> glyphs_;
  ScreenImage shown_;
  bool valid_ = false;
  int term_rows_ = screen_rows, term_columns_ = screen_columns;
  int at_row_ = -1, at_column_ = -1;  // terminal cursor, 1-based; -1 when unknown
  int attribute_ = -1;                // terminal's current attribute; -1 when unknown
  int cursor_row_ = -1, cursor_column_ = -1;  // where the image's cursor was last put
  enum class Look : std::uint8_t { unknown, hidden, shown } look_ = Look::unknown;
};

}  // namespace platform::terminal
