/*
 * Checks the stored tune lines in two ways: as raw text, and as tunes read through a DataList. The
 * raw tests split each line at its commas and compare its number, item count and codes with fixed
 * expectations. The parameterised test starts a fresh list at a key's first line, sorts the codes
 * by length up to the end code, then checks what the following read gives.
 */
#include "musicbox/tune_book.h"

#include <gtest/gtest.h>

#include <ostream>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The items of a stored line, split at its commas.
std::vector<std::string> items_of(std::string_view text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // Blanks stay in the items. At the last item comma is npos, so the length runs past the text
    // and substr stops at its end; an empty text gives one empty item.
    items.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) return items;
    start = comma + 1;
  }
}

TEST(TuneBook, LinesAndItemCountsAsStored) {
  const int items_per_line[28] = {16, 16, 16, 16, 16, 16, 2,  16, 16, 16, 16, 16, 16, 16,
                                  10, 10, 16, 16, 1,  16, 10, 16, 16, 16, 16, 16, 16, 3};
  ASSERT_EQ(musicbox::tune_book_lines.size(), 28u);
  for (int i = 0; i < 28; ++i) {
    const services::DataLine& line = musicbox::tune_book_lines[i];
    SCOPED_TRACE("line " + std::to_string(line.number));
    EXPECT_EQ(line.number, 1261 + i);
    // Must stop the test here, since front() on an empty text is undefined.
    ASSERT_FALSE(line.text.empty());
    EXPECT_EQ(line.text.front(), ' ');
    EXPECT_EQ(static_cast<int>(items_of(line.text).size()), items_per_line[i]);
  }
  // The one item with a blank before its comma.
  EXPECT_TRUE(musicbox::tune_book_lines[26].text.ends_with(" 1B ,2E"));
}

TEST(TuneBook, OnlyTheKnownLongerCodesAndNoteNumbersTwentyToFortySeven) {
  const std::set<std::string> longer{"54", "59", "5B", "5C", "65", "9B", "D9"};
  for (const services::DataLine& line : musicbox::tune_book_lines) {
    for (std::string item : items_of(line.text)) {
      while (!item.empty() && item.front() == ' ') item.erase(item.begin());
      while (!item.empty() && item.back() == ' ') item.pop_back();
      SCOPED_TRACE("line " + std::to_string(line.number) + " item " + item);
      ASSERT_EQ(item.size(), 2u);
      // The end code carries no note: its low six bits are 63, which would fail the upper bound
      // below.
      if (item == "FF") continue;
      const int code = std::stoi(item, nullptr, 16);
      // A code is length * 64 + note: "54" is 84, so length 1 and note 20. Codes below 64 have
      // length 0.
      EXPECT_TRUE(code < 64 || longer.count(item) == 1);
      EXPECT_GE(code & 63, 20);
      EXPECT_LE(code & 63, 47);
    }
  }
}

TEST(TuneBook, FiveAndEightHoldTheSameItems) {
  EXPECT_EQ(musicbox::tune_book_lines[13].text, musicbox::tune_book_lines[19].text);  // 1274, 1280
  EXPECT_EQ(musicbox::tune_book_lines[14].text, musicbox::tune_book_lines[20].text);  // 1275, 1281
}

// What one key's tune must hold. The key counts from 1, and notes is the sum of the four lengths,
// without the end code.
struct TuneCounts {
  int key;
  int notes;
  int sixteenths;
  int eighths;
  int quarters;
  int halves;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TuneCounts.
void PrintTo(const TuneCounts& c, std::ostream* out) { *out << "F" << c.key; }

class TuneBookRead : public testing::TestWithParam<TuneCounts> {};

// Reading as the music box does (restore_to, read_text, "&h" + item) meets the end code
// after exactly the tune's notes; the last tune's end code is the last item of the list.
TEST_P(TuneBookRead, EachTuneReadsToItsEndCode) {
  const TuneCounts& c = GetParam();
  services::DataList book = musicbox::tune_book();
  book.restore_to(musicbox::tune_start_line[c.key - 1]);
  int counts[4] = {0, 0, 0, 0};
  int notes = 0;
  for (;;) {
    const std::string item = book.read_text();
    ASSERT_EQ(item.size(), 2u) << "item \"" << item << "\"";
    const double code = services::text_value("&h" + item);
    // Must come before the counting: 255 / 64 is 3, so the end code would pass for a half note.
    if (code >= 255) break;
    ++counts[static_cast<int>(code) / 64];
    ++notes;
    ASSERT_LT(notes, 200);
  }
  EXPECT_EQ(notes, c.notes);
  EXPECT_EQ(counts[0], c.sixteenths);
  EXPECT_EQ(counts[1], c.eighths);
  EXPECT_EQ(counts[2], c.quarters);
  EXPECT_EQ(counts[3], c.halves);
  if (c.key == 9) {
    try {
      book.read_text();
      ADD_FAILURE() << "read past the end marker";
    } catch (const services::RunTimeError& error) {
      EXPECT_EQ(error.number(), 4);  // "Out of DATA"
    }
  } else {
    // The next item is the first of the next key's tune.
    services::DataList next = musicbox::tune_book();
    // With keys counted from 1, c.key is already the index of the following key; for F9 it would
    // be past the array's end.
    next.restore_to(musicbox::tune_start_line[c.key]);
    EXPECT_EQ(book.read_text(), next.read_text());
  }
}

// The notes plus one end code fill a key's lines exactly: F2 has 17 + 1 = 16 + 2 items.
INSTANTIATE_TEST_SUITE_P(NineTunes, TuneBookRead,
                         testing::Values(TuneCounts{1, 79, 79, 0, 0, 0},
                                         TuneCounts{2, 17, 16, 1, 0, 0},
                                         TuneCounts{3, 31, 30, 1, 0, 0},
                                         TuneCounts{4, 63, 62, 1, 0, 0},
                                         TuneCounts{5, 25, 24, 0, 1, 0},
                                         TuneCounts{6, 9, 4, 4, 0, 1},
                                         TuneCounts{7, 32, 32, 0, 0, 0},
                                         TuneCounts{8, 25, 24, 0, 1, 0},
                                         TuneCounts{9, 98, 98, 0, 0, 0}),
                         [](const testing::TestParamInfo<TuneCounts>& info) {
                           return "F" + std::to_string(info.param.key);
                         });

}  // namespace
