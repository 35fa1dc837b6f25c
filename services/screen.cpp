#include "services/screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "services/values.h"

namespace services {

namespace {

constexpr int scroll_bottom_row = 24;  // rows 1..24 scroll; row 25 never does
constexpr int widest_using_field = 24;

/// A positive finite magnitude written out with 16 significant digits: d1.d2...d16 x 10^exponent.
struct Expansion {
  std::string digits;  // exactly 16 decimal digits, the first not 0
  int exponent = 0;
};

Expansion expand16(double magnitude) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15e", magnitude);
  Expansion out;
  out.digits.reserve(16);
  const char* c = text;
  for (; *c != 'e'; ++c) {
    if (*c >= '0' && *c <= '9') out.digits.push_back(*c);
  }
  out.exponent = std::atoi(c + 1);
  return out;
}

/// Adds one to a string of decimal digits; returns true when it grew a digit (999 -> 1000).
bool increment_digits(std::string& digits) {
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return false;
    }
    *it = '0';
  }
  digits.insert(digits.begin(), '1');
  return true;
}

/// The magnitude rounded to a whole number through its 16-digit expansion, halves away
/// from zero; decimal digits without leading zeros ("0" for zero).
std::string whole_digits(double magnitude) {
  if (magnitude == 0) return "0";
  const Expansion e = expand16(magnitude);
  std::string whole;
  int first_cut = -1;  // index into e.digits of the first digit cut off, -1 for none
  if (e.exponent >= 15) {
    whole = e.digits + std::string(static_cast<std::size_t>(e.exponent - 15), '0');
  } else if (e.exponent >= 0) {
    whole = e.digits.substr(0, static_cast<std::size_t>(e.exponent) + 1);
    first_cut = e.exponent + 1;
  } else {
    whole = "0";
    if (e.exponent == -1) first_cut = 0;
  }
  if (first_cut >= 0 && e.digits[static_cast<std::size_t>(first_cut)] >= '5') {
    increment_digits(whole);
  }
  const auto nonzero = whole.find_first_not_of('0');
  return nonzero == std::string::npos ? "0" : whole.substr(nonzero);
}

/// Up to 7 significant digits (trailing zeros dropped) and the point's place p, so that
/// the magnitude is 0.d1...dk x 10^p.
struct Significant {
  std::string digits;
  int point = 1;
};

Significant significant7(double magnitude) {
  if (magnitude == 0) return {"0", 1};
  const Expansion e = expand16(magnitude);
  Significant s{e.digits.substr(0, 7), e.exponent + 1};
  if (e.digits[7] >= '5' && increment_digits(s.digits)) {
    s.digits.pop_back();
    ++s.point;
  }
  while (s.digits.size() > 1 && s.digits.back() == '0') s.digits.pop_back();
  return s;
}

/// Exponent form: d1[.d2...dk]E+XX, the exponent with at least two digits.
std::string exponent_form(const Significant& s) {
  std::string text(1, s.digits[0]);
  if (s.digits.size() > 1) {
    text += '.';
    text.append(s.digits, 1);
  }
  const int exponent = s.point - 1;
  char tail[16];
  std::snprintf(tail, sizeof tail, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return text + tail;
}

}  // namespace

// ---- texts ------------------------------------------------------------------------------

std::string spaces(int count, const CallSite& site) { return repeat_char(count, 32, site); }

std::string repeat_char(int count, int code, const CallSite& site) {
  if (count < 0 || code < 0 || code > 255) raise_error(5, site);
  if (static_cast<std::size_t>(count) > longest_text) raise_error(14, site);
  return std::string(static_cast<std::size_t>(count), static_cast<char>(code));
}

std::string char_text(int code, const CallSite& site) {
  if (code < 0 || code > 255) raise_error(5, site);
  return std::string(1, static_cast<char>(code));
}

std::string number_text(std::int16_t value) {
  const int v = value;
  return (v < 0 ? "-" : " ") + std::to_string(std::abs(v));
}

std::string number_text(float value) {
  const double v = value;
  if (std::isnan(v)) return " NAN";
  std::string text = std::signbit(v) && v != 0 ? "-" : " ";
  if (std::isinf(v)) return text + "INF";
  const Significant s = significant7(std::fabs(v));
  const int k = static_cast<int>(s.digits.size());
  const int p = s.point;
  if (k - 7 <= p && p <= 7) {
    if (p >= k) {
      text += s.digits + std::string(static_cast<std::size_t>(p - k), '0');
    } else if (p > 0) {
      text += s.digits.substr(0, static_cast<std::size_t>(p)) + '.' +
              s.digits.substr(static_cast<std::size_t>(p));
    } else {
      text += '.' + std::string(static_cast<std::size_t>(-p), '0') + s.digits;
    }
  } else {
    text += exponent_form(s);
  }
  return text;
}

// ---- the screen -------------------------------------------------------------------------

Screen::Screen(platform::Host& host) : host_(host), image_(host.initial_screen()) {
  row_ = std::clamp(image_.cursor_row, 1, platform::screen_rows);
  column_ = std::clamp(image_.cursor_column, 1, platform::screen_columns);
  image_.cursor = platform::CursorLook::as_found;
  if (row_ == platform::screen_rows) {
    // Row 25 is outside the scroll area: scroll rows 1 to 24 up once and start on row 24.
    scroll_up();
    row_ = scroll_bottom_row;
  }
  present();
}

void Screen::hide_key_labels(const CallSite&) { labels_hidden_ = true; }

void Screen::clear_screen(const CallSite&) {
  for (auto& cell : image_.cells) cell = platform::Cell{32, attribute_};
  row_ = 1;
  column_ = 1;
  cursor_placed();
  present();
}

void Screen::set_colour(int foreground, int background, const CallSite& site) {
  if (foreground < 0 || foreground > 31) raise_error(5, site);
  if (background < 0 || background > 15) raise_error(5, site);
  foreground_ = foreground;
  background_ = background;
  attribute_ = static_cast<std::uint8_t>((foreground >= 16 ? 0x80 : 0) | (background % 8) << 4 |
                                         foreground % 16);
}

void Screen::locate(int row, int column, const CallSite& site) {
  const int last_row = labels_hidden_ ? platform::screen_rows : scroll_bottom_row;
  if (row < 1 || row > last_row) raise_error(5, site);
  if (column < 1 || column > platform::screen_columns) raise_error(5, site);
  row_ = row;
  column_ = column;
  cursor_placed();
  present();
}

void Screen::locate(int row, int column, int cursor, const CallSite& site) {
  if (cursor != 0 && cursor != 1) raise_error(5, site);
  const int last_row = labels_hidden_ ? platform::screen_rows : scroll_bottom_row;
  if (row < 1 || row > last_row) raise_error(5, site);
  if (column < 1 || column > platform::screen_columns) raise_error(5, site);
  cursor_visible_ = cursor == 1;
  locate(row, column, site);
}

void Screen::print_text(std::string_view text, const CallSite&) {
  if (text.empty()) return;
  const std::size_t free = static_cast<std::size_t>(platform::screen_columns - (column_ - 1));
  if (text.size() > free && column_ != 1) line_break();
  for (const char c : text) put(static_cast<std::uint8_t>(c));
  cursor_placed();
  present();
}

// The field shows a rounded whole number. When it does not fit, "%" comes first; up to
// four positions too many are shown as the digits in full. Beyond that the number is shown
// the way number_text shows a large real, without the sign blank: seven significant
// digits in exponent form, e.g. "%1.234568E+07".
void Screen::print_using(std::string_view format, double value, const CallSite& site) {
  if (format.empty()) raise_error(5, site);
  const std::size_t field_start = format.find('#');
  if (field_start == std::string_view::npos) {
    for (const char c : format) put(static_cast<std::uint8_t>(c));
    cursor_placed();
    present();
    raise_error(5, site);
  }
  const std::size_t field_end = std::min(format.find_first_not_of('#', field_start), format.size());
  const std::size_t width = field_end - field_start;
  if (width > widest_using_field) raise_error(5, site);
  if (!std::isfinite(value)) raise_error(6, site);

  const std::string digits = whole_digits(std::fabs(value));
  const bool negative = value < 0 && digits != "0";
  std::string number = (negative ? "-" : "") + digits;
  std::string shown;
  if (number.size() <= width) {
    shown = std::string(width - number.size(), ' ') + number;
  } else if (number.size() - width <= 4) {
    shown = "%" + number;
  } else {
    shown = std::string("%") + (negative ? "-" : "") +
            exponent_form(significant7(std::fabs(value)));
  }

  for (const char c : format.substr(0, field_start)) put(static_cast<std::uint8_t>(c));
  for (const char c : shown) put(static_cast<std::uint8_t>(c));
  for (const char c : format.substr(field_end)) put(static_cast<std::uint8_t>(c));
  cursor_placed();
  present();
}

void Screen::show_cursor_again() {
  image_.cursor = platform::CursorLook::shown;
  present();
}

void Screen::line_break() {
  column_ = 1;
  if (row_ < scroll_bottom_row) {
    ++row_;
    return;
  }
  scroll_up();
  row_ = scroll_bottom_row;
}

void Screen::scroll_up() {
  const auto row_start = [this](int row) {
    return image_.cells.begin() + (row - 1) * platform::screen_columns;
  };
  std::copy(row_start(2), row_start(scroll_bottom_row + 1), row_start(1));
  std::fill(row_start(scroll_bottom_row), row_start(scroll_bottom_row + 1),
            platform::Cell{32, attribute_});
}

void Screen::put(std::uint8_t code) {
  if (column_ > platform::screen_columns) line_break();
  image_.at(row_, column_) = platform::Cell{code, attribute_};
  ++column_;
}

void Screen::cursor_placed() {
  image_.cursor = cursor_visible_ ? platform::CursorLook::shown : platform::CursorLook::hidden;
}

void Screen::present() {
  image_.cursor_row = row_;
  image_.cursor_column = std::min(column_, platform::screen_columns);
  host_.present(image_);
}

}  // namespace services
