/*
 * Finds the first non-empty variable in the order of ctype_variables and searches its value for
 * either spelling of UTF-8.
 */
#include "common/locale.h"

#include <cstdlib>

namespace common {

LocaleSetting ctype_setting() {
  for (const char* variable : ctype_variables) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return {variable, value};
  }
  return {};
}

bool names_utf8(std::string_view locale) {
  std::string lower(locale);
  // Plain ASCII arithmetic, so the folding does not itself depend on the C locale.
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

bool ctype_names_utf8() {
  const LocaleSetting setting = ctype_setting();
  return !setting.variable.empty() && names_utf8(setting.value);
}

}  // namespace common
