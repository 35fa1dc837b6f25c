/*
 * Checks number conversion and item reading first with tables of exact results, then with random
 * input. The tables pair a text with the value or the error number expected, and error_of turns a
 * raised error into its number so both can be compared directly. The cursor tests read several
 * items from one list, because where a read starts depends on how the one before it ended. The
 * random tests at the end check only what must hold for whatever text comes: a finite number or a
 * permitted error, and an end to each list.
 */
#include "services/data_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/service_errors.h"
#include "tests/support/table_row.h"

namespace services {
namespace {

// ---- text_value -------------------------------------------------------------------------

using ValueCase = test_support::TableRow<std::string, double>;

// The suites of hexadecimal, octal and decimal cases below all run through this one fixture and
// its single check.
class TextValue : public ::testing::TestWithParam<ValueCase> {};

// EXPECT_DOUBLE_EQ allows a few units in the last place and takes -0 as equal to 0, so the sign of
// a zero is not tested here.
TEST_P(TextValue, GivesTheNumberAtTheStart) {
  EXPECT_DOUBLE_EQ(text_value(GetParam().given), GetParam().expected) << '"' << GetParam().given << '"';
}

// The rows around FFFF mark the change of width: four digits are read as signed 16 bits, a fifth
// significant digit or a "&" suffix moves to 32 bits. "&hFFFF%" passes because it is already -1
// when the suffix is checked.
INSTANTIATE_TEST_SUITE_P(
    Hexadecimal, TextValue,
    ::testing::Values(ValueCase{"&h19", 25}, ValueCase{"&h1b", 27}, ValueCase{"&h1B", 27},
                      ValueCase{"&H1b", 27}, ValueCase{"&hFF", 255}, ValueCase{"&hff", 255},
                      ValueCase{"&h7FFF", 32767}, ValueCase{"&h8000", -32768},
                      ValueCase{"&hFFFF", -1}, ValueCase{"&h10000", 65536},
                      ValueCase{"&hFFFF&", 65535}, ValueCase{"&h-1", -1},
                      ValueCase{"&h+10", 16}, ValueCase{"&h", 0}, ValueCase{"&h 19", 0},
                      ValueCase{"&h1G", 1}, ValueCase{"&hFFFF%", -1},
                      ValueCase{"&h7FFFFFFF", 2147483647.0},
                      ValueCase{"&h80000000", -2147483648.0},
                      // Digits beyond 32 bits: the low 32 bits are kept.
                      ValueCase{"&h1FFFFFFFF", -1}, ValueCase{"&h100000010", 16}));

// Octal has the same change of width: 177777 is 65535, read as -1, and 200000 is 65536. A bare "&"
// has no digits and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Octal, TextValue,
    ::testing::Values(ValueCase{"&17", 15}, ValueCase{"&o17", 15}, ValueCase{"&O17", 15},
                      ValueCase{"&o8", 0}, ValueCase{"&178", 15}, ValueCase{"&", 0},
                      ValueCase{"&o177777", -1}, ValueCase{"&o200000", 65536},
                      ValueCase{"&-7", -7}));

// These fix where a number stops as well as its value: "1.5.5" ends at the second point, and "E5"
// has no mantissa, so its letter starts no exponent. "0e99999" is 0 and no overflow, since a
// number with only zero digits is never scaled.
INSTANTIATE_TEST_SUITE_P(
    Decimal, TextValue,
    ::testing::Values(ValueCase{"12abc", 12}, ValueCase{"", 0}, ValueCase{" 1 2", 12},
                      ValueCase{"1 000", 1000}, ValueCase{"-3.5E1", -35},
                      ValueCase{"  \t\n5", 5}, ValueCase{"+7", 7}, ValueCase{".5", 0.5},
                      ValueCase{"1.5.5", 1.5}, ValueCase{"1D2", 100}, ValueCase{"1d2", 100},
                      ValueCase{"1e-2", 0.01}, ValueCase{"2.5E+1", 25},
                      ValueCase{"1\r2", 12}, ValueCase{"- 4", -4}, ValueCase{"1 e 2", 100},
                      ValueCase{"1E", 1}, ValueCase{"abc", 0}, ValueCase{"-", 0},
                      ValueCase{".", 0}, ValueCase{"E5", 0}, ValueCase{"1e-400", 0},
                      ValueCase{"0e99999", 0}, ValueCase{"12!", 12}, ValueCase{"12#", 12},
                      ValueCase{"12%", 12}, ValueCase{"-32768%", -32768},
                      ValueCase{"40000&", 40000}, ValueCase{"1.7976931348623157E308",
                                                            1.7976931348623157e308},
                      ValueCase{"123456789012345678", 123456789012345678.0}));

TEST(TextValue, LooksAtNoMoreThan255CharactersOfANumber) {
  // "1" and 254 zeros are looked at; the zeros beyond are not.
  EXPECT_DOUBLE_EQ(text_value("1" + std::string(300, '0')), 1e254);
  // After the prefix: 255 zeros are looked at, the final 1 is not.
  EXPECT_DOUBLE_EQ(text_value("&h" + std::string(255, '0') + "1"), 0);
  // Here the 1 is the 255th character after the prefix, the last one looked at.
  EXPECT_DOUBLE_EQ(text_value("&h" + std::string(254, '0') + "1"), 1);
}

/// The text, and the error number reading it raises.
using ErrorCase = test_support::TableRow<std::string, int>;

class TextValueError : public ::testing::TestWithParam<ErrorCase> {};

// The converted value is thrown away; only the error number counts, and a text that converts
// without an error fails the case.
TEST_P(TextValueError, RaisesTheNumber) {
  EXPECT_EQ(error_of([&] { text_value(GetParam().given); }), GetParam().expected)
      << '"' << GetParam().given << '"';
}

// "1E2%" and "1.0&" have whole values that fit; they are refused for being written with an
// exponent or a point. "40000%" and "3000000000&" are written as whole numbers but are too large
// for their suffix's type.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextValueError,
    ::testing::Values(ErrorCase{"1E999", 6}, ErrorCase{"-1D400", 6},
                      ErrorCase{"12.5%", 13}, ErrorCase{"40000%", 13}, ErrorCase{"-32769%", 13},
                      ErrorCase{"1E2%", 13}, ErrorCase{"1E2&", 13}, ErrorCase{"1.0&", 13},
                      ErrorCase{"3000000000&", 13}, ErrorCase{"&h10000%", 13}));

// ---- reading items ----------------------------------------------------------------------

TEST(DataListRead, FirstReadWithoutRestoreStartsAtTheFirstLine) {
  // No restore_to comes first, so the read itself has to set the cursor.
  DataList data{{10, "7,8"}, {20, "9"}};
  EXPECT_EQ(data.read_number(), 7);
}

// The sixth read finds no line left and raises error 4.
TEST(DataListRead, RunsOnFromOneLineToTheNext) {
  DataList data{{10, "1,2"}, {20, "3"}, {30, "4,5"}};
  std::vector<int> got;
  for (int i = 0; i < 5; ++i) got.push_back(data.read_number());
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(error_of([&] { data.read_number(); }), 4);
}

// Error 4 must come from both kinds of read, as they share the check in begin_item.
TEST(DataListRead, ReadingPastTheLastItemIsOutOfData) {
  DataList data{{5, "FF"}};
  EXPECT_EQ(data.read_text(), "FF");
  EXPECT_EQ(error_of([&] { data.read_text(); }), 4);
  // The cursor stays at the end marker.
  EXPECT_EQ(error_of([&] { data.read_number(); }), 4);
}

// With no lines, the first position is already the end marker.
TEST(DataListRead, AnEmptyListHasNoData) {
  DataList data{};
  EXPECT_EQ(error_of([&] { data.read_text(); }), 4);
}

// Each read after a restore shows where the cursor went. The last two reads also show that reading
// runs on from 1262 into 1268 after a jump backwards.
TEST(DataListRestore, PutsTheCursorOnTheFirstLineAtOrAbove) {
  DataList data{{1261, "a"}, {1262, "b"}, {1268, "c,d"}, {1270, "e"}};
  data.restore_to(1268);
  EXPECT_EQ(data.read_text(), "c");
  data.restore_to(1263);  // between two lines: the higher one
  EXPECT_EQ(data.read_text(), "c");
  data.restore_to(0);
  EXPECT_EQ(data.read_text(), "a");
  data.restore_to(1269);
  EXPECT_EQ(data.read_text(), "e");
  data.restore_to(1262);  // back again, any number of times
  EXPECT_EQ(data.read_text(), "b");
  EXPECT_EQ(data.read_text(), "c");
}

// 379 is just above the last line and 65535 is above any number a line may have; both put the
// cursor on the end marker.
TEST(DataListRestore, BeyondTheLastLineIsOutOfData) {
  DataList data{{367, "1,2"}, {378, "3"}};
  data.restore_to(379);
  EXPECT_EQ(error_of([&] { data.read_number(); }), 4);
  data.restore_to(65535);
  EXPECT_EQ(error_of([&] { data.read_text(); }), 4);
  data.restore_to(378);  // never fails, and a later restore recovers
  EXPECT_EQ(data.read_number(), 3);
}

TEST(DataListRead, TextItemsAsTheReaderSplitsThem) {
  DataList data{{1, " 19,1B ,,\"a, b\" ,x y,\"open"}, {2, "1,"}, {3, "\t\nlast"}};
  std::vector<std::string> got;
  for (int i = 0; i < 9; ++i) got.push_back(data.read_text());
  EXPECT_EQ(got, (std::vector<std::string>{"19", "1B", "", "a, b", "x y", "open", "1", "",
                                           "last"}));
  EXPECT_EQ(error_of([&] { data.read_text(); }), 4);
}

// The empty line must not be skipped: the second read, not the first, reaches "z".
TEST(DataListRead, AnEmptyLineIsOneEmptyItem) {
  DataList data{{1, ""}, {2, "z"}};
  EXPECT_EQ(data.read_text(), "");
  EXPECT_EQ(data.read_text(), "z");
}

// An error of 0 means the read succeeds; value is compared only then.
struct ItemCase {
  std::string line;
  int value;  // the first item read as a number
  int error;  // or the error the read raises
  friend std::ostream& operator<<(std::ostream& out, const ItemCase& c) {
    return out << '"' << c.line << "\" -> " << c.value << " error " << c.error;
  }
};

class ReadNumber : public ::testing::TestWithParam<ItemCase> {};

TEST_P(ReadNumber, ConvertsToNearestWithHalvesToEven) {
  // The list only views the parameter's characters; the parameter outlives it.
  DataList data{{100, GetParam().line}};
  int value = 0;
  EXPECT_EQ(error_of([&] { value = data.read_number(); }), GetParam().error)
      << '"' << GetParam().line << '"';
  if (GetParam().error == 0) {
    EXPECT_EQ(value, GetParam().value) << '"' << GetParam().line << '"';
  }
}

// The halves go to the even neighbour: 2.5 to 2, 3.5 to 4. "40000&" passes its suffix check and
// then fails the 16-bit range with error 6, while "1.5&" fails the suffix check first, with error
// 13.
INSTANTIATE_TEST_SUITE_P(
    Values, ReadNumber,
    ::testing::Values(ItemCase{"-1", -1, 0}, ItemCase{"2.5", 2, 0}, ItemCase{"3.5", 4, 0},
                      ItemCase{"-2.5", -2, 0}, ItemCase{"2.51", 3, 0}, ItemCase{"0.5", 0, 0},
                      ItemCase{"1.5", 2, 0}, ItemCase{",5", 0, 0}, ItemCase{"", 0, 0},
                      ItemCase{"  ,5", 0, 0}, ItemCase{"&hFFFF", -1, 0},
                      ItemCase{"&h8000", -32768, 0}, ItemCase{" 19 ,", 19, 0},
                      ItemCase{"1 2,", 12, 0}, ItemCase{"32767", 32767, 0},
                      ItemCase{"-32768", -32768, 0}, ItemCase{"32767.5", 0, 6},
                      ItemCase{"-32768.5", -32768, 0}, ItemCase{"-32769", 0, 6},
                      ItemCase{"40000", 0, 6}, ItemCase{"&h10000", 0, 6},
                      ItemCase{"&hFFFF&", 0, 6}, ItemCase{"1E999", 0, 6},
                      ItemCase{"12%", 12, 0}, ItemCase{"12.5%", 0, 13},
                      ItemCase{"40000&", 0, 6}, ItemCase{"1.5&", 0, 13}));

// In these a valid start, or nothing at all, is taken as the number and the leftover is refused:
// "1B" leaves B, and the quote in front of 12 leaves the whole item.
INSTANTIATE_TEST_SUITE_P(
    SyntaxErrors, ReadNumber,
    ::testing::Values(ItemCase{"12x", 0, 2}, ItemCase{"1B", 0, 2}, ItemCase{"1B,2", 0, 2},
                      ItemCase{"\"12\"", 0, 2}, ItemCase{"1.2.3", 0, 2}, ItemCase{"&h1G", 0, 2},
                      ItemCase{"5 x", 0, 2}));

// Both kinds of read must leave the cursor in the same state, so they can alternate, even across
// the line's end between 10 and "x". The blank between the closing quote and the comma is skipped.
TEST(DataListRead, NumbersAndTextsFromOneCursor) {
  DataList data{{410, "45, 8,&h0A"}, {411, "\"x\" , -3"}};
  EXPECT_EQ(data.read_number(), 45);
  EXPECT_EQ(data.read_text(), "8");
  EXPECT_EQ(data.read_number(), 10);
  EXPECT_EQ(data.read_text(), "x");
  EXPECT_EQ(data.read_number(), -3);
  EXPECT_EQ(error_of([&] { data.read_number(); }), 4);
}

// After the closing quote only blanks may come before the comma or the line's end, and here a c
// does.
TEST(DataListRead, AQuotedTextFollowedByOtherCharactersIsASyntaxError) {
  DataList data{{1, "\"ab\"c,d"}};
  EXPECT_EQ(error_of([&] { data.read_text(); }), 2);
}

TEST(DataListRead, TwoDigitHexTuneCodes) {
  // The music box's way: each item read as a text, its value through "&h".
  DataList data{{1268, "4F,9b,FF"}};
  // read_number would take only the 4 of "4F" and raise error 2 at the F, so the codes are read as
  // texts. 4F is 4 * 16 + 15 = 79.
  data.restore_to(1268);
  std::vector<double> codes;
  for (int i = 0; i < 3; ++i) codes.push_back(text_value("&h" + data.read_text()));
  EXPECT_EQ(codes, (std::vector<double>{79, 155, 255}));
}

// ---- any input ----------------------------------------------------------------------------

/// Texts made mostly of the characters the number syntax and the item splitter care about.
std::string random_text(std::mt19937& random, std::size_t longest) {
  // Repeating a character, as with the 9 here, makes it likelier to be picked.
  static constexpr std::string_view alphabet = "0123456789&HhOo+-.EeDd!#%,\" \t\n\rxAFz9";
  std::uniform_int_distribution<std::size_t> length(0, longest);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  // Starts at 1 because a NUL would cut a line's text short in the list.
  std::uniform_int_distribution<int> any_byte(1, 255);
  std::string text(length(random), ' ');
  for (char& c : text) {
    // About one character in eight is an arbitrary byte, so characters outside the syntax turn up
    // as well.
    c = random() % 8 == 0 ? static_cast<char>(any_byte(random)) : alphabet[pick(random)];
  }
  return text;
}

TEST(TextValue, AnyTextGivesAFiniteNumberOrOverflowOrTypeMismatch) {
  // The fixed seed repeats the same texts on each run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 random(20261222);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_text(random, 40);
    try {
      ASSERT_TRUE(std::isfinite(text_value(text))) << '"' << text << '"';
    } catch (const RunTimeError& error) {
      // Errors 2 and 4 belong to reading items from a list, so a plain conversion must not raise
      // them.
      ASSERT_TRUE(error.number() == 6 || error.number() == 13) << '"' << text << '"';
    }
  }
}

TEST(DataListRead, AnyListReadsToItsEndOrRaisesAReaderError) {
  std::mt19937 random(1268);
  for (int list_number = 0; list_number < 2000; ++list_number) {
    std::vector<std::string> texts;
    for (int i = 0; i < 4; ++i) texts.push_back(random_text(random, 30));
    // The views are taken only once texts is complete: growing that vector moves its strings,
    // which can leave earlier views dangling. The strings must also stay alive while data is read.
    std::vector<DataLine> lines;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      lines.push_back({static_cast<std::uint16_t>(100 + i), texts[i]});
    }
    DataList data(lines);
    // Commas inside quotes are counted too, although they split nothing, so the count is an upper
    // bound for the items.
    std::size_t commas = 0;
    for (const auto& text : texts) {
      commas += static_cast<std::size_t>(std::count(text.begin(), text.end(), ','));
    }
    // Every read moves on by one item, and a list has at most one item more per line
    // than it has commas.
    bool ended = false;
    // The <= allows one read more than the list can have items, and that one must meet the end
    // marker. With 5 commas in the 4 lines there are at most 9 items, so the tenth read has to
    // raise an error if none did before.
    for (std::size_t n = 0; n <= commas + texts.size() && !ended; ++n) {
      try {
        // Choosing the kind of read at random lets each kind start where the other left the
        // cursor.
        if (random() % 2) {
          data.read_text();
        } else {
          data.read_number();
        }
      } catch (const RunTimeError& error) {
        ASSERT_TRUE(error.number() == 2 || error.number() == 4 || error.number() == 6 ||
                    error.number() == 13)
            << error.number();
        // Any accepted error ends the list, because the cursor may then stand in the middle of an
        // item and the count of reads would no longer hold.
        ended = true;
      }
    }
    ASSERT_TRUE(ended) << "read beyond the last item of list " << list_number;
  }
}

}  // namespace
}  // namespace services
