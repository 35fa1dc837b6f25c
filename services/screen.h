// The 80x25 colour text screen: cells with attributes, the cursor with its pending wrap,
// the current colours, and the texts the programs build to write into it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "services/program_end.h"

namespace services {

/// Screen state of one program. Every operation that changes the cells or the cursor hands
/// the image to the host before it returns.
class Screen {
 public:
  /// Takes the screen over as the host shows it: cells and cursor kept, colours 7 on 0. A
  /// cursor found on row 25 scrolls rows 1 to 24 up once and starts on row 24.
  explicit Screen(platform::Host& host);

  void hide_key_labels(const CallSite& site = CallSite::current());
  void clear_screen(const CallSite& site = CallSite::current());
  /// Error 5 unless foreground is 0..31 and background 0..15.
  void set_colour(int foreground, int background, const CallSite& site = CallSite::current());
  /// Error 5 unless row is 1..25 and column 1..80.
  void locate(int row, int column, const CallSite& site = CallSite::current());
  /// As above; cursor 0 hides the display's cursor, 1 shows it (tested first, error 5).
  void locate(int row, int column, int cursor, const CallSite& site = CallSite::current());
  /// Writes the text at the cursor in the current attribute; no line end follows.
  void print_text(std::string_view text, const CallSite& site = CallSite::current());
  /// Writes `value` through the format's one "#" field (error 5 for no field, an empty
  /// format or a field over 24 positions).
  void print_using(std::string_view format, double value,
                   const CallSite& site = CallSite::current());

  /// Ends the program's hold on the cursor look: shows it again, where it stands.
  void show_cursor_again();

  const platform::ScreenImage& image() const { return image_; }
  std::uint8_t attribute() const { return attribute_; }
  /// The logical cursor column, 1..81 (81: pending wrap).
  int cursor_column() const { return column_; }
  int cursor_row() const { return row_; }

 private:
  void line_break();
  /// Rows 2..24 move up one row, row 24 becomes blanks; row 25 stays.
  void scroll_up();
  void put(std::uint8_t code);
  /// The cursor was placed: from now on the display's cursor follows the visible flag.
  void cursor_placed();
  void present();

  platform::Host& host_;
  platform::ScreenImage image_;
  int row_ = 1;
  int column_ = 1;
  int foreground_ = 7;
  int background_ = 0;
  std::uint8_t attribute_ = 0x07;
  bool labels_hidden_ = true;
  bool cursor_visible_ = false;  // the look the first placing operation gives the cursor
};

/// A text of `count` blanks; error 5 for a negative count.
std::string spaces(int count, const CallSite& site = CallSite::current());
/// `count` copies of the character `code`; error 5 for a code outside 0..255 or a negative count.
std::string repeat_char(int count, int code, const CallSite& site = CallSite::current());
/// The one-character text of `code`; error 5 outside 0..255.
std::string char_text(int code, const CallSite& site = CallSite::current());
/// Decimal text of a 16-bit integer: sign character (blank or "-") then the digits.
std::string number_text(std::int16_t value);
/// Decimal text of a single-precision real, 7 significant digits, fixed or exponent form.
std::string number_text(float value);

}  // namespace services
