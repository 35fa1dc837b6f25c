// The screen a display keeps for itself, as the PC's video memory is one with the console's
// output: what the window and the web page show. Header only and free of SDL, so that the
// web build takes it as it is.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/display/raster.h"
#include "platform/host.h"

namespace platform::display {

/// What a PC shows before a program draws: blank cells in 07h, the cursor shown at the top
/// left (a PC shows its cursor until told otherwise).
inline ScreenImage blank_screen() {
  ScreenImage image;
  image.cursor = CursorLook::shown;
  return image;
}

class ShownScreen {
 public:
  const ScreenImage& image() const { return image_; }

  /// A change of the program's screen replaces what it changed since the last one and
  /// nothing else: the console's output elsewhere stays where it was written.
  void present(const ScreenImage& image) {
    if (!last_presented_) {
      image_ = image;
    } else {
      for (std::size_t i = 0; i < image.cells.size(); ++i)
        if (image.cells[i] != last_presented_->cells[i]) image_.cells[i] = image.cells[i];
      if (image.cursor_row != last_presented_->cursor_row ||
          image.cursor_column != last_presented_->cursor_column) {
        image_.cursor_row = image.cursor_row;
        image_.cursor_column = image.cursor_column;
      }
      if (image.cursor != last_presented_->cursor) image_.cursor = image.cursor;
    }
    last_presented_ = image;
  }

  /// The console's character output, as the BIOS teletype does it: the character goes into
  /// the cell at the cursor, which keeps its colours; CR, LF, BS and BEL act.
  void teletype(std::uint8_t byte) {
    switch (byte) {
      case '\r': image_.cursor_column = 1; return;
      case '\n': next_line(); return;
      case '\b': image_.cursor_column = std::max(1, image_.cursor_column - 1); return;
      case '\a': return;
      default: break;
    }
    image_.at(image_.cursor_row, image_.cursor_column).code = byte;
    if (++image_.cursor_column > screen_columns) {
      image_.cursor_column = 1;
      next_line();
    }
  }

 private:
  void next_line() {
    if (image_.cursor_row < screen_rows) {
      ++image_.cursor_row;
      return;
    }
    // The console scrolls the whole screen, row 25 included.
    std::copy(image_.cells.begin() + screen_columns, image_.cells.end(), image_.cells.begin());
    std::fill(image_.cells.end() - screen_columns, image_.cells.end(), Cell{32, 0x07});
  }

  ScreenImage image_ = blank_screen();
  std::optional<ScreenImage> last_presented_;
};

/// Whether drawing `b` in `b_phase` would look just as `a` drawn in `a_phase` does, so that
/// it need not be drawn again.
inline bool looks_the_same(const ScreenImage& a, BlinkPhase a_phase, const ScreenImage& b,
                           BlinkPhase b_phase) {
  if (a.cells != b.cells) return false;
  const bool a_cursor = a.cursor != CursorLook::hidden && a_phase.cursor_on;
  const bool b_cursor = b.cursor != CursorLook::hidden && b_phase.cursor_on;
  if (a_cursor != b_cursor) return false;
  if (a_cursor && (a.cursor_row != b.cursor_row || a.cursor_column != b.cursor_column)) return false;
  const bool blinking = std::any_of(a.cells.begin(), a.cells.end(),
                                    [](const Cell& c) { return (c.attribute & 0x80) != 0; });
  return !blinking || a_phase.text_on == b_phase.text_on;
}

}  // namespace platform::display
