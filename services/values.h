// Rules every service follows for the program's values: how long a text may be, and how a
// real becomes a whole number.
#pragma once

#include <cmath>
#include <cstddef>

namespace services {

/// The most characters a text holds; a longer one is "Out of string space" (error 14).
constexpr std::size_t longest_text = 32767;

/// The whole number nearest `x`, halves to the even neighbour (2.5 gives 2, 3.5 gives 4):
/// exact for every double, and independent of the floating-point rounding mode.
inline double round_half_even(double x) {
  const double below = std::floor(x);
  const double fraction = x - below;
  if (fraction > 0.5) return below + 1;
  if (fraction < 0.5) return below;
  return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

}  // namespace services
