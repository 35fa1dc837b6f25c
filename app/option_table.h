// Command lines as tables: each option is a row with its name, whether it takes a value,
// its handler and its lines of --help, and one parser reads every command's line by its
// table. A command that takes some options of another picks their rows and adds its own.
#pragma once

#include <functional>
#include <initializer_list>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct OptionRule {
  enum class Value {
    none,      // a flag: "--window"; "--window=..." is refused
    required,  // "--trace=FILE"; a missing or empty value is refused
    any,       // the handler judges the value, missing ("") included
  };
  std::string name;  // with its dashes: "--rate"
  Value value = Value::required;
  bool repeatable = false;  // else given twice is refused
  /// Applies the value ("" when there is none); returns "" or one line naming the problem.
  std::function<std::string(std::string_view value)> apply;
  /// Its lines of --help, each ending in a newline.
  std::string help;
};

using OptionTable = std::vector<OptionRule>;

/// The rows of `table` named in `names`, in that order (each must be there).
OptionTable select_options(const OptionTable& table, std::initializer_list<std::string_view> names);

struct AppliedOptions {
  std::set<std::string, std::less<>> given;  // the names on the line
  std::string error;                         // "" or the first problem, one line
};

/// Applies every argument by its row of `table`, in order, and stops at the first problem:
/// an argument that is no option, an unknown option, one given twice that may not repeat, a
/// value missing or given against the row, or what the handler answers.
AppliedOptions apply_options(std::span<const std::string_view> args, const OptionTable& table);

/// The --help lines of every row, in the table's order.
std::string options_help(const OptionTable& table);

}  // namespace app
