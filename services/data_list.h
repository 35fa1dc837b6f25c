// A program's constant list of numbered data lines with one read cursor, and the
// conversion of texts to numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/program_end.h"

namespace services {

struct DataLine {
  std::uint16_t number;   // 0..65534, strictly ascending within a list
  std::string_view text;  // items separated by commas, exactly as stored
};

class DataList {
 public:
  /// The lines must be in strictly ascending order of number (asserted). A program's table
  /// of lines (a std::array) or a vector of them converts to the span.
  DataList(std::initializer_list<DataLine> lines);
  explicit DataList(std::span<const DataLine> lines);

  /// Puts the cursor on the first item of the first line numbered `line_number` or more, or
  /// on the end marker when there is none. Never fails.
  void restore_to(std::uint16_t line_number);
  /// The next item as a text (error 4 at the end marker, 2 for a malformed item).
  std::string read_text(const CallSite& site = CallSite::current());
  /// The next item as a 16-bit integer, to nearest with halves to even (errors 2, 4, 6, 13).
  std::int16_t read_number(const CallSite& site = CallSite::current());

 private:
  /// Sets an unset cursor, raises "Out of DATA" at the end marker, skips leading blanks;
  /// returns the text of the cursor's line.
  std::string_view begin_item(const CallSite& site);
  /// Skips trailing blanks, demands a comma or the line's end, and moves to the next item.
  void end_item(const CallSite& site);

  std::vector<DataLine> lines_;
  bool cursor_set_ = false;
  std::size_t line_ = 0;    // index into lines_; lines_.size() is the end marker
  std::size_t offset_ = 0;  // into the line's text
};

/// The number at the start of `text` (hex "&H", octal "&O"/"&", decimal with exponent,
/// blanks inside numbers, type suffixes). Errors 6 and 13 only.
double text_value(std::string_view text, const CallSite& site = CallSite::current());

}  // namespace services
