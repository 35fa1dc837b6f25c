// Which locale the environment chooses for character types, read by one rule: LC_ALL over
// LC_CTYPE over LANG, an empty variable counting as unset.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace common {

/// The variables that may choose the character type locale, the one that decides first.
inline constexpr std::array<const char*, 3> ctype_variables{"LC_ALL", "LC_CTYPE", "LANG"};

struct LocaleSetting {
  std::string variable;  // "LC_ALL", "LC_CTYPE" or "LANG"; empty when none is set
  std::string value;     // the locale it names
};

/// The variable that decides the character type locale, and its value.
LocaleSetting ctype_setting();

/// Whether a locale name says UTF-8 ("C.UTF-8", "de_DE.utf8"), letters in either case.
bool names_utf8(std::string_view locale);

/// Whether the character type locale the environment chooses is named as UTF-8 (whether or
/// not it is installed here: what matters for a message is the terminal that shows it).
bool ctype_names_utf8();

}  // namespace common
