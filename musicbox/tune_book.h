// The music box's tune book: nine tunes as two-digit hexadecimal tune codes, one code per
// item, on the numbered data lines the key loop restores to.
#pragma once

#include <array>
#include <cstdint>

#include "services/data_list.h"

namespace musicbox {

/// The stored lines, texts exactly as written (each begins with its blank; the blank before
/// the last comma of line 1287 belongs to the data too).
extern const std::array<services::DataLine, 28> tune_book_lines;

/// The first line of each key's tune, F1 at index 0 to F9 at index 8.
inline constexpr std::array<std::uint16_t, 9> tune_start_line{1261, 1266, 1268, 1270, 1274,
                                                              1276, 1277, 1280, 1282};

/// A fresh DataList over the tune book, read cursor unset.
services::DataList tune_book();

}  // namespace musicbox
