// Upper-case hexadecimal at a fixed width: how the screen dumps write attributes, the
// run-time error reports their addresses and the messages the bytes they escape.
#pragma once

#include <cstdint>
#include <string>

namespace common {

/// Appends the low `digits` hexadecimal digits of `value`, upper case, leading zeros kept.
inline void append_hex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 15];
}

}  // namespace common
