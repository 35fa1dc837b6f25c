// Command lines as tables: each option is a row with its name, whether it takes a value,
// its handler and its lines of --help, and one parser reads every command's line by its
// table. A command that takes some options of another picks their rows and adds its own.
// A value follows its option after "=" or as the next argument, whatever that argument is,
// as getopt_long reads a required value.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct OptionRule {
  enum class Value {
    none,      // a flag: "--window"; "--window=..." is refused
    required,  // "--trace=FILE", "--trace FILE"; a missing or empty value is refused
    any,       // as required, but the handler judges the value, missing ("") included
  };
  std::string name;  // with its dashes: "--rate"
  Value value = Value::required;
  bool repeatable = false;  // else given twice is refused
  /// Applies the value ("" when there is none); returns "" or one line naming the problem.
  std::function<std::string(std::string_view value)> apply;
  /// Its lines of --help, each ending in a newline; none for a row --help does not list.
  std::string help;
  /// An argument that alone stands for this option with itself as the value, wherever it
  /// stands: "-" for "--file=-". Messages name it as it was typed.
  std::string alone = {};
};

using OptionTable = std::vector<OptionRule>;

/// The rows of `table` named in `names`, in that order (each must be there).
OptionTable select_options(const OptionTable& table, std::initializer_list<std::string_view> names);

/// The options on a line by their names ("--file"), each with how it was first typed
/// ("--file" or "-").
using GivenOptions = std::map<std::string, std::string, std::less<>>;

struct AppliedOptions {
  GivenOptions given;
  std::string error;  // "" or the first problem, one line
};

/// Where a command that takes arguments besides its options ("C", and all after "--")
/// puts them; without one, such an argument is refused.
using TakeOperand = std::function<void(std::string_view)>;

/// Applies every argument by its row of `table`, in order, and stops at the first problem:
/// an argument that is no option, an unknown option, one given twice that may not repeat, a
/// value missing or given against the row, or what the handler answers.
AppliedOptions apply_options(std::span<const std::string_view> args, const OptionTable& table,
                             const TakeOperand& operand = nullptr);

/// The --help lines of every row, in the table's order.
std::string options_help(const OptionTable& table);

}  // namespace app
