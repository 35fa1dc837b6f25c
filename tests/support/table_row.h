// One row of a table test whose rows are nothing more than what a function is given and
// what it must give back, so that such a table needs no case struct of its own. Printed
// as `given -> expected` (texts in double quotes) when a row fails. Header only.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

namespace test_support {

template <typename Value>
void print_row_value(std::ostream& out, const Value& value) {
  if constexpr (std::is_convertible_v<const Value&, std::string_view>) {
    out << '"' << std::string_view(value) << '"';
  } else {
    out << value;
  }
}

/// The row of a TEST_P table: `given` to the code under test, `expected` back from it.
template <typename Given, typename Expected>
struct TableRow {
  Given given;
  Expected expected;
  friend std::ostream& operator<<(std::ostream& out, const TableRow& row) {
    print_row_value(out, row.given);
    out << " -> ";
    print_row_value(out, row.expected);
    return out;
  }
};

}  // namespace test_support
