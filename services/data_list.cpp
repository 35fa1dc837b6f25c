/*
 * Turns text into numbers and hands out the comma-separated items of numbered lines one at a time.
 * Two scanners, one for "&" numbers and one for decimals, return a value together with the count
 * of characters it took; text_value drops that count, while read_number moves the cursor by it. A
 * read goes through begin_item, takes its item, then goes through end_item, which leaves line_ and
 * offset_ ready for the next read. The list copies the line table but not the characters, so the
 * texts must outlive it.
 */
#include "services/data_list.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "services/values.h"

namespace services {

namespace {

/// Characters of a number looked at, counted from its first character after any "&" prefix.
constexpr std::size_t longest_number = 255;

// A carriage return is not among these: a text starting with one, such as "\r5", stops the scan at
// once and gives 0.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
/// Inside a decimal number a carriage return is skipped as well.
bool is_inner_blank(char c) { return is_blank(c) || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Letters run on past F (G is 16), so the caller must still compare the result with its base.
int digit_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

bool is_suffix(char c) { return c == '!' || c == '#' || c == '%' || c == '&'; }

/// A "%" or "&" suffix demands a number written as a whole number that fits its type.
void check_suffix(char suffix, bool whole, double value, const CallSite& site) {
  if (suffix == '%' && (!whole || value < -32768 || value > 32767)) raise_error(13, site);
  if (suffix == '&' && (!whole || value < -2147483648.0 || value > 2147483647.0)) {
    raise_error(13, site);
  }
}

// Where no number stands, both fields are 0: the text reads as 0 and the cursor does not move.
struct ScannedNumber {
  double value = 0;
  std::size_t length = 0;  // characters that belong to the number, prefix and suffix included
};

// Digits that do not fit in 32 bits are kept modulo 2^32: the low 32 bits of the number
// as written, the same wrap-around a 32-bit register would give.
ScannedNumber scan_based(std::string_view text, const CallSite& site) {
  std::size_t prefix = 1;  // the "&"
  unsigned base = 8;
  if (prefix < text.size() && (text[prefix] == 'H' || text[prefix] == 'h')) {
    base = 16;
    ++prefix;
  } else if (prefix < text.size() && (text[prefix] == 'O' || text[prefix] == 'o')) {
    ++prefix;
  }
  // The text starts with "&", so prefix is at most its size and substr cannot throw.
  const std::string_view body = text.substr(prefix, longest_number);
  std::size_t i = 0;
  bool negative = false;
  if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
    negative = body[i] == '-';
    ++i;
  }
  std::uint32_t bits = 0;
  for (; i < body.size(); ++i) {
    const int d = digit_value(body[i]);
    // Blanks end the number here, unlike in a decimal one: "&h 19" is 0. In "&178" the 8 is no
    // octal digit, so the value is 15 and the 8 is left over.
    if (d < 0 || static_cast<unsigned>(d) >= base) break;
    bits = bits * base + static_cast<std::uint32_t>(d);
  }
  // Unsigned negation wraps: "&h-1" becomes FFFFFFFF, which the 32-bit branch below reads as -1.
  if (negative) bits = 0u - bits;
  const char suffix = i < body.size() && is_suffix(body[i]) ? body[i] : '\0';
  double value;
  // A pattern that fits 16 bits is read as a signed 16-bit number unless "&" asks for the long
  // type: "&hFFFF" is -1, "&hFFFF&" is 65535 and "&h10000" is 65536.
  if ((bits >> 16) == 0 && suffix != '&') {
    value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bits));
  } else {
    value = static_cast<std::int32_t>(bits);
  }
  if (suffix != '\0') {
    check_suffix(suffix, true, value, site);
    ++i;
  }
  return {value, prefix + i};
}

ScannedNumber scan_decimal(std::string_view text, const CallSite& site) {
  const std::string_view body = text.substr(0, longest_number);
  std::size_t end = 0;  // just past the last character taken into the number
  bool negative = false;
  if (end < body.size() && (body[end] == '+' || body[end] == '-')) {
    negative = body[end] == '-';
    ++end;
  }
  // The digits without their point; integer_digits counts those before it, leading zeros included.
  std::string digits;
  std::size_t integer_digits = 0;
  bool point = false;
  bool exponent_letter = false;
  bool exponent_negative = false;
  long exponent = 0;
  enum class Stage { mantissa, exponent_sign, exponent_digits } stage = Stage::mantissa;

  while (true) {
    // j looks ahead over blanks while end moves only when a character is accepted, so blanks after
    // the number are not part of its length. At end 0 nothing is skipped: leading blanks are the
    // caller's business.
    std::size_t j = end;
    if (end > 0) {
      while (j < body.size() && is_inner_blank(body[j])) ++j;
    }
    if (j >= body.size()) break;
    const char c = body[j];
    if (stage == Stage::mantissa) {
      if (is_digit(c)) {
        digits.push_back(c);
        if (!point) ++integer_digits;
      } else if (c == '.' && !point) {
        point = true;
      } else if ((c == 'E' || c == 'e' || c == 'D' || c == 'd') && (!digits.empty() || point)) {
        // The letter belongs to the number even when no digits follow: "1E" is 1 with length 2.
        exponent_letter = true;
        stage = Stage::exponent_sign;
      } else {
        break;
      }
    } else {
      if (stage == Stage::exponent_sign && (c == '+' || c == '-')) {
        exponent_negative = c == '-';
      } else if (is_digit(c)) {
        // Capped well beyond any double's range, so the sum below cannot overflow.
        exponent = std::min(exponent * 10 + (c - '0'), 1'000'000L);
      } else {
        break;
      }
      // One sign or digit ends the sign stage, so a second sign stops the number.
      stage = Stage::exponent_digits;
    }
    end = j + 1;
  }

  double value = 0;
  const auto first = digits.find_first_not_of('0');
  if (first != std::string::npos) {
    const long signed_exponent = exponent_negative ? -exponent : exponent;
    // Each digit after the point lowers the exponent by one: "1.25E3" has digits 125 and scale 3 -
    // 2 = 1, so "125e1" is converted. Digits that are all zero never get here, whatever their
    // exponent.
    const long scale = signed_exponent - static_cast<long>(digits.size() - integer_digits);
    const std::string written = digits.substr(first) + "e" + std::to_string(scale);
    const auto result = std::from_chars(written.data(), written.data() + written.size(), value);
    if (result.ec == std::errc::result_out_of_range) {
      // The value is 0.d1d2... x 10^places: tiny values become 0, and only a magnitude
      // beyond the largest double is an error.
      const long places = static_cast<long>(integer_digits) - static_cast<long>(first) +
                          signed_exponent;
      // "1E999" has places 1 - 0 + 999 = 1000 and overflows; "1e-400" has -399 and becomes 0.
      if (places > 0) raise_error(6, site);
      value = 0;
    }
    if (!std::isfinite(value)) raise_error(6, site);
  }
  // Zero keeps no sign, so "-0" gives plain 0.
  if (negative && value != 0) value = -value;

  // The suffix must touch the number; after a blank it is left over. "1.0&" is refused for its
  // point although its value is whole.
  if (end < body.size() && is_suffix(body[end])) {
    check_suffix(body[end], !point && !exponent_letter, value, site);
    ++end;
  }
  return {value, end};
}

/// The number at the very start of `text` (no blanks skipped before it).
ScannedNumber scan_number(std::string_view text, const CallSite& site) {
  if (!text.empty() && text.front() == '&') return scan_based(text, site);
  return scan_decimal(text, site);
}

}  // namespace

double text_value(std::string_view text, const CallSite& site) {
  std::size_t start = 0;
  while (start < text.size() && is_blank(text[start])) ++start;
  return scan_number(text.substr(start), site).value;
}

DataList::DataList(std::initializer_list<DataLine> lines)
    : DataList(std::span<const DataLine>(lines.begin(), lines.size())) {}

DataList::DataList(std::span<const DataLine> lines) : lines_(lines.begin(), lines.end()) {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    assert(lines_[i].number <= 65534 && "65535 is the end marker's number");
    assert((i == 0 || lines_[i - 1].number < lines_[i].number) && "lines must ascend");
    // A line's text ends at its first NUL, as in the stored form.
    lines_[i].text = lines_[i].text.substr(0, lines_[i].text.find('\0'));
  }
}

// Marks the cursor as set even when it lands on the end marker, so that begin_item does not send
// it back to the first line.
void DataList::restore_to(std::uint16_t line_number) {
  const auto it = std::lower_bound(
      lines_.begin(), lines_.end(), line_number,
      [](const DataLine& line, std::uint16_t number) { return line.number < number; });
  cursor_set_ = true;
  line_ = static_cast<std::size_t>(it - lines_.begin());
  offset_ = 0;
}

// An offset at the end of the text is no error: it stands for an empty item, as in an empty line
// or after the last comma of "1,".
std::string_view DataList::begin_item(const CallSite& site) {
  if (!cursor_set_) {
    cursor_set_ = true;
    line_ = 0;
    offset_ = 0;
  }
  if (line_ >= lines_.size()) raise_error(4, site);
  const std::string_view text = lines_[line_].text;
  while (offset_ < text.size() && is_blank(text[offset_])) ++offset_;
  return text;
}

void DataList::end_item(const CallSite& site) {
  const std::string_view text = lines_[line_].text;
  while (offset_ < text.size() && is_blank(text[offset_])) ++offset_;
  if (offset_ < text.size()) {
    if (text[offset_] != ',') raise_error(2, site);
    // Stepping past a comma stays on this line even when nothing follows it; the empty item there
    // is still to be read.
    ++offset_;
    return;
  }
  ++line_;
  offset_ = 0;
}

std::string DataList::read_text(const CallSite& site) {
  const std::string_view text = begin_item(site);
  std::string_view item;
  if (offset_ < text.size() && text[offset_] == '"') {
    const std::size_t close = text.find('"', offset_ + 1);
    // An unclosed quote takes the rest of the line, commas and trailing blanks included.
    if (close == std::string_view::npos) {
      item = text.substr(offset_ + 1);
      offset_ = text.size();
    } else {
      item = text.substr(offset_ + 1, close - offset_ - 1);
      offset_ = close + 1;
    }
  } else {
    // With no comma left, find gives npos and min turns that into the line's end.
    const std::size_t comma = std::min(text.find(',', offset_), text.size());
    item = text.substr(offset_, comma - offset_);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    offset_ = comma;
  }
  if (item.size() > longest_text) raise_error(14, site);
  end_item(site);
  return std::string(item);
}

// An empty item scans as 0 with length 0, and end_item then accepts the comma or line end. For
// "12x" the scan stops at x, which end_item refuses with error 2.
std::int16_t DataList::read_number(const CallSite& site) {
  const std::string_view text = begin_item(site);
  const ScannedNumber number = scan_number(text.substr(offset_), site);
  offset_ += number.length;
  const double whole = round_half_even(number.value);
  // The range is checked after rounding: "-32768.5" rounds to -32768 and fits, "32767.5" rounds to
  // 32768 and raises error 6.
  if (whole < -32768 || whole > 32767) raise_error(6, site);
  end_item(site);
  return static_cast<std::int16_t>(whole);
}

}  // namespace services
