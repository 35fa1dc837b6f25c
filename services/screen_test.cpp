#include "services/screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace services {
namespace {

template <class Action>
int error_of(Action&& action) {
  try {
    action();
  } catch (const RunTimeError& error) {
    return error.number();
  }
  return 0;
}

// ---- texts ------------------------------------------------------------------------------

struct RealCase {
  float value;
  const char* text;
  friend std::ostream& operator<<(std::ostream& out, const RealCase& c) {
    return out << c.value << " -> \"" << c.text << '"';
  }
};

class RealText : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealText, SignCharacterThenSevenSignificantDigits) {
  EXPECT_EQ(number_text(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RealText,
    ::testing::Values(RealCase{16.0f, " 16"}, RealCase{0.0f, " 0"}, RealCase{0.5f, " .5"},
                      RealCase{0.05f, " .05"}, RealCase{-2.25f, "-2.25"},
                      RealCase{1000000.0f, " 1000000"}, RealCase{1234567.0f, " 1234567"},
                      RealCase{12345678.0f, " 1.234568E+07"}, RealCase{10000000.0f, " 1E+07"},
                      RealCase{0.0000001f, " .0000001"}, RealCase{0.00000015f, " 1.5E-07"}));

INSTANTIATE_TEST_SUITE_P(
    More, RealText,
    ::testing::Values(RealCase{0.1f, " .1"}, RealCase{1.1f, " 1.1"}, RealCase{-0.0f, " 0"},
                      RealCase{1.0f / 3.0f, " .3333333"}, RealCase{2.0f / 3.0f, " .6666667"},
                      RealCase{123.456f, " 123.456"}, RealCase{1000000.5f, " 1000001"},
                      RealCase{10000001.0f, " 1E+07"}, RealCase{9999999.0f, " 9999999"},
                      RealCase{0.000001f, " .000001"}, RealCase{1e-8f, " 1E-08"},
                      RealCase{-1e-8f, "-1E-08"}, RealCase{3.4028235e38f, " 3.402823E+38"},
                      RealCase{-63.0f, "-63"}, RealCase{1.5e10f, " 1.5E+10"}));

struct IntegerCase {
  std::int16_t value;
  const char* text;
  friend std::ostream& operator<<(std::ostream& out, const IntegerCase& c) {
    return out << c.value << " -> \"" << c.text << '"';
  }
};

class IntegerText : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerText, SignCharacterThenDigits) {
  EXPECT_EQ(number_text(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, IntegerText,
                         ::testing::Values(IntegerCase{0, " 0"}, IntegerCase{63, " 63"},
                                           IntegerCase{-5, "-5"}, IntegerCase{9, " 9"},
                                           IntegerCase{32767, " 32767"},
                                           IntegerCase{-32768, "-32768"}));

TEST(RepeatedTexts, CountsAndCodes) {
  EXPECT_EQ(spaces(80), std::string(80, ' '));
  EXPECT_EQ(spaces(0), "");
  EXPECT_EQ(repeat_char(3, 219), "\xDB\xDB\xDB");
  EXPECT_EQ(repeat_char(0, 219), "");
  EXPECT_EQ(repeat_char(2, 0), std::string(2, '\0'));
  EXPECT_EQ(repeat_char(32767, 221).size(), 32767u);
  EXPECT_EQ(char_text(221), "\xDD");
  EXPECT_EQ(char_text(0), std::string(1, '\0'));
  EXPECT_EQ(char_text(255), "\xFF");
}

struct ErrorCase {
  const char* what;
  std::function<void()> action;
  int error;
  friend std::ostream& operator<<(std::ostream& out, const ErrorCase& c) { return out << c.what; }
};

class TextErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TextErrors, RaiseTheNumber) { EXPECT_EQ(error_of(GetParam().action), GetParam().error); }

INSTANTIATE_TEST_SUITE_P(
    Cases, TextErrors,
    ::testing::Values(ErrorCase{"spaces(-1)", [] { spaces(-1); }, 5},
                      ErrorCase{"repeat_char(-1, 219)", [] { repeat_char(-1, 219); }, 5},
                      ErrorCase{"repeat_char(3, 256)", [] { repeat_char(3, 256); }, 5},
                      ErrorCase{"repeat_char(3, -1)", [] { repeat_char(3, -1); }, 5},
                      ErrorCase{"char_text(256)", [] { char_text(256); }, 5},
                      ErrorCase{"char_text(-1)", [] { char_text(-1); }, 5},
                      ErrorCase{"spaces(32768)", [] { spaces(32768); }, 14},
                      ErrorCase{"repeat_char(40000, 32)", [] { repeat_char(40000, 32); }, 14}));

}  // namespace
}  // namespace services
