// DataList item reading and text_value on arbitrary texts. The first line of the input is a
// script of reads: "t" read_text, "n" read_number, "r" followed by digits restore_to; every
// further line is a data line, numbered 10, 20, 30 and so on. Allowed outcomes: items, and
// run-time errors 2, 4, 6 and 13 from the reads, 6 and 13 from text_value. At the end
// marker the cursor stays: once a read reports "Out of DATA", so does every read after it
// until the next restore_to.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/data_list.h"
#include "services/program_end.h"
#include "tests/support/checking_host.h"

namespace {

struct Outcome {
  std::optional<double> value;
  int error = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome value_of(std::string_view text) {
  try {
    const double v = services::text_value(text);
    if (!std::isfinite(v)) fuzz::finding("text_value gave a value that is not finite");
    return {v, 0};
  } catch (const services::RunTimeError& e) {
    if (e.number() != 6 && e.number() != 13) fuzz::finding("text_value raised", e.number());
    return {std::nullopt, e.number()};
  }
}

void check_text_value(std::string_view text) {
  const Outcome plain = value_of(text);
  // Blanks before a number are skipped, so they never change its value or its error.
  const Outcome blanked = value_of(" \t\n" + std::string(text));
  if (!(plain == blanked)) fuzz::finding("leading blanks changed text_value", plain.error, blanked.error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t first_break = std::min(input.find('\n'), input.size());
  const std::string_view script = input.substr(0, first_break);

  std::vector<services::DataLine> lines;
  std::size_t start = first_break + 1;
  std::uint16_t number = 10;
  while (start <= input.size() && number <= 65530) {
    const std::size_t end = std::min(input.find('\n', start), input.size());
    lines.push_back({number, input.substr(start, end - start)});
    number = static_cast<std::uint16_t>(number + 10);
    start = end + 1;
  }
  for (const auto& line : lines) check_text_value(line.text);
  check_text_value(input);

  services::DataList list(lines);
  bool at_end = false;
  for (std::size_t i = 0; i < script.size(); ++i) {
    const char op = script[i];
    if (op == 'r') {
      std::uint32_t target = 0;
      while (i + 1 < script.size() && script[i + 1] >= '0' && script[i + 1] <= '9') {
        target = std::min<std::uint32_t>(target * 10 + static_cast<std::uint32_t>(script[++i] - '0'),
                                         65535);
      }
      list.restore_to(static_cast<std::uint16_t>(target));
      at_end = false;
      continue;
    }
    if (op != 't' && op != 'n') continue;
    try {
      if (op == 't') {
        const std::string item = list.read_text();
        if (item.size() > input.size()) fuzz::finding("an item longer than its list", item.size());
        if (item.find('\0') != std::string::npos) fuzz::finding("an item holding a NUL");
        check_text_value(item);
      } else {
        (void)list.read_number();
      }
      if (at_end) fuzz::finding("a read past the end marker succeeded");
    } catch (const services::RunTimeError& e) {
      const int n = e.number();
      if (n != 2 && n != 4 && n != 6 && n != 13) fuzz::finding("a read raised", n);
      if (at_end && n != 4) fuzz::finding("the cursor left the end marker", n);
      if (n == 4) at_end = true;
      // After errors 2, 6 and 13 the program would end; a fresh start keeps the run going.
      if (n != 4) list.restore_to(0), at_end = false;
    }
  }
  return 0;
}
