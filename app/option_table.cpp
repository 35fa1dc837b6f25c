/*
 * Matches command-line arguments against rows of options and runs each row's handler.
 * apply_options walks the line once, from left to right: it finds the row, settles the value,
 * records the name in given, checks the row's rules and then calls the handler. The first problem
 * ends the walk, and what earlier handlers wrote stays written. select_options and options_help
 * work on the same rows, to build a smaller table and the help text.
 */
#include "app/option_table.h"

#include <algorithm>
#include <cassert>

#include "common/quote.h"

namespace app {

OptionTable select_options(const OptionTable& table, std::initializer_list<std::string_view> names) {
  OptionTable picked;
  for (std::string_view name : names) {
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const OptionRule& rule) { return rule.name == name; });
    // A build with assertions stops here; with NDEBUG the name is left out of the result.
    assert(row != table.end() && "select_options: a name the table does not have");
    if (row != table.end()) picked.push_back(*row);
  }
  return picked;
}

AppliedOptions apply_options(std::span<const std::string_view> args, const OptionTable& table,
                             const TakeOperand& operand) {
  AppliedOptions result;
  auto fail = [&](std::string message) {
    result.error = std::move(message);
    return result;
  };
  bool only_operands = false;  // after "--"
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Tried before "--" and operands are looked at, so "-" still stands for its option after "--".
    auto row = std::find_if(table.begin(), table.end(),
                            [&](const OptionRule& rule) { return !rule.alone.empty() && rule.alone == arg; });
    std::string_view typed = arg;  // how the option is named on the line
    std::string_view value = arg;
    bool has_value = true;
    if (row == table.end()) {
      // Comes before the "--" test, so a second "--" is itself an operand.
      if (operand && only_operands) {
        operand(arg);
        continue;
      }
      if (operand && arg == "--") {
        only_operands = true;
        continue;
      }
      if (operand && !arg.starts_with("-")) {
        operand(arg);
        continue;
      }
      // The first "=" splits, so "--word=a=b" gives the value "a=b".
      const std::size_t equals = arg.find('=');
      typed = arg.substr(0, equals);
      has_value = equals != std::string_view::npos;
      value = has_value ? arg.substr(equals + 1) : std::string_view{};
      if (!typed.starts_with("--")) {
        if (operand) return fail("unknown option " + common::quote_for_message(arg) + " (see --help)");
        return fail("unexpected argument " + common::quote_for_message(arg) +
                    " (the programs take only host options; see --help)");
      }
      row = std::find_if(table.begin(), table.end(), [&](const OptionRule& rule) { return rule.name == typed; });
      if (row == table.end()) return fail("unknown option " + common::quote_for_message(typed) + " (see --help)");
      // As getopt_long takes a required value: the next argument, whatever it is.
      if (!has_value && row->value != OptionRule::Value::none && i + 1 < args.size()) {
        value = args[++i];
        has_value = true;
      }
    }
    const std::string name = row->name;
    // emplace keeps the first spelling. Two spellings can differ only when one of them is the
    // row's alone, so the second message can rely on it being set.
    if (const auto [earlier, first] = result.given.emplace(name, std::string(typed)); !first && !row->repeatable) {
      if (earlier->second == typed) return fail(std::string(typed) + " is given twice");
      return fail(earlier->second + " and " + std::string(typed) + " are given together (" + row->alone +
                  " is " + name + "=" + row->alone + ")");
    }
    if (row->value == OptionRule::Value::none && has_value) return fail(name + " takes no value");
    if (row->value == OptionRule::Value::required && value.empty()) {
      return fail(name + " needs a value: " + name + "=... or " + name + " ...");
    }
    // Runs last, so a handler never sees a value its row refuses.
    if (std::string problem = row->apply(value); !problem.empty()) return fail(std::move(problem));
  }
  return result;
}

std::string options_help(const OptionTable& table) {
  std::string text;
  for (const OptionRule& rule : table) text += rule.help;
  return text;
}

}  // namespace app
