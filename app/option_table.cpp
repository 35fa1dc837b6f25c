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
    assert(row != table.end() && "select_options: a name the table does not have");
    if (row != table.end()) picked.push_back(*row);
  }
  return picked;
}

AppliedOptions apply_options(std::span<const std::string_view> args, const OptionTable& table) {
  AppliedOptions result;
  auto fail = [&](std::string message) {
    result.error = std::move(message);
    return result;
  };
  for (std::string_view arg : args) {
    const std::size_t equals = arg.find('=');
    const std::string_view name = arg.substr(0, equals);
    const bool has_value = equals != std::string_view::npos;
    const std::string_view value = has_value ? arg.substr(equals + 1) : std::string_view{};

    if (name.substr(0, 2) != "--") {
      return fail("unexpected argument " + common::quote_for_message(arg) +
                  " (the programs take only host options; see --help)");
    }
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&](const OptionRule& rule) { return rule.name == name; });
    if (row == table.end()) return fail("unknown option " + common::quote_for_message(name) + " (see --help)");
    if (!result.given.insert(std::string(name)).second && !row->repeatable) {
      return fail(std::string(name) + " is given twice");
    }
    if (row->value == OptionRule::Value::none && has_value) {
      return fail(std::string(name) + " takes no value");
    }
    if (row->value == OptionRule::Value::required && value.empty()) {
      return fail(std::string(name) + " needs a value: " + std::string(name) + "=...");
    }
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
