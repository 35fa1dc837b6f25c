/*
 * Runs append_hex over a table of values, widths and expected texts, with each row as a test of
 * its own, so a failure points to one row.
 */
#include "common/hex.h"

#include <gtest/gtest.h>

namespace {

struct HexCase {
  std::uint32_t value;
  int digits;
  const char* written;
};

class Hex : public ::testing::TestWithParam<HexCase> {};

TEST_P(Hex, AppendsFixedWidthUpperCase) {
  // The string starts non-empty to show that digits are added after existing text: 0x1F at width 4
  // must give "at 001F".
  std::string out = "at ";
  common::append_hex(out, GetParam().value, GetParam().digits);
  EXPECT_EQ(out, std::string("at ") + GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Widths, Hex,
                         ::testing::Values(HexCase{0x00, 2, "00"}, HexCase{0x0F, 2, "0F"},
                                           HexCase{0xA5, 2, "A5"}, HexCase{0xFF, 2, "FF"},
                                           HexCase{0x1F, 4, "001F"}, HexCase{0x0000, 4, "0000"},
                                           HexCase{0xBEEF, 4, "BEEF"},
                                           // Only the low digits: a byte's code in two.
                                           HexCase{0x1A5, 2, "A5"}));

}  // namespace
