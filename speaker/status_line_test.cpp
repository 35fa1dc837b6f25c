// The status line's text at every terminal width: what it keeps as the width shrinks, and
// that no character takes more columns than it was counted for (the C library's own table
// of character widths is the judge).
#include "speaker/status_line.h"

#include <clocale>
#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace speaker {
namespace {

// time_text cuts to whole tenths, so multiples of this print exactly only while timer_hz divides
// by ten; a remainder would make 12 of them print as 0:01.1.
constexpr std::uint64_t tenth = platform::timer_hz / 10;

// The mark is given in bytes of `context`, its end exclusive. The fixed note is 12 columns long,
// which the width limits in the tests below count on.
Sounding sounding(std::string context, std::size_t mark_start, std::size_t mark_end,
                  std::size_t line = 3) {
  Sounding now;
  now.playing = true;
  now.origin = Origin{Origin::Kind::line, line};
  now.context = std::move(context);
  now.mark_start = mark_start;
  now.mark_end = mark_end;
  now.note = "O4 E 1319 Hz";
  return now;
}

// The columns a terminal gives `text` (no escapes in it), by the C library; -1 when some
// character has no width (a control character).
int shown_columns(const std::string& text) {
  std::mbstate_t state{};
  const char* from = text.c_str();
  // A wide character comes from at least one byte, so this always has space for the text and its
  // terminator.
  std::vector<wchar_t> wide(text.size() + 1);
  const std::size_t n = std::mbsrtowcs(wide.data(), &from, wide.size(), &state);
  // Bytes the locale cannot decode give -2, apart from wcswidth's -1; callers need only test for a
  // negative result.
  if (n == static_cast<std::size_t>(-1)) return -2;
  return ::wcswidth(wide.data(), n);
}

// Inside this namespace the fixture's name hides speaker::StatusText, so the tests take
// status_text's result with `auto` or use its members directly.
class StatusText : public ::testing::Test {
 protected:
  // mbsrtowcs and wcswidth both follow LC_CTYPE; when the locale is missing, the fatal assertion
  // keeps the test body from running.
  void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }
};

TEST_F(StatusText, WholeItNamesThePlaceTheCommandTheNoteAndTheTimes) {
  const Sounding now = sounding("C D E F G", 4, 5);
  EXPECT_EQ(status_text(now, 12 * tenth, 50 * tenth, 80, false).bytes,
            "line 3  C D E F G  O4 E 1319 Hz  0:01.2 / 0:05.0");
  EXPECT_EQ(status_text(now, 12 * tenth, 50 * tenth, 80, true).bytes,
            "line 3  C D \x1b[7mE\x1b[27m F G  O4 E 1319 Hz  0:01.2 / 0:05.0");
  EXPECT_EQ(status_text(now, 12 * tenth, std::nullopt, 80, false).bytes,
            "line 3  C D E F G  O4 E 1319 Hz  0:01.2");
  // With nothing playing, the place, context and note are all left out, however wide the terminal.
  EXPECT_EQ(status_text(Sounding{}, 12 * tenth, 50 * tenth, 80, false).bytes, "0:01.2 / 0:05.0");
}

TEST_F(StatusText, ItShortensContextFirstThenTheNoteThenTheTotalThenThePlayedTime) {
  const Sounding now = sounding("C D E F G", 4, 5);
  const std::string head = "line 3  ";
  const std::string tail = "  O4 E 1319 Hz  0:01.2 / 0:05.0";
  for (std::size_t width = 1; width <= 200; ++width) {
    SCOPED_TRACE(width);
    const std::string text = status_text(now, 12 * tenth, 50 * tenth, width, false).bytes;
    const std::size_t room = width - 1;  // the last column stays free
    // The text is ASCII and without escapes, so its bytes are its columns.
    ASSERT_LE(text.size(), room);
    if (room >= head.size() + 1 + tail.size()) {
      EXPECT_TRUE(text.starts_with(head) && text.ends_with(tail)) << text;
      const std::string context = text.substr(head.size(), text.size() - head.size() - tail.size());
      // With 4 columns of context, the E takes one, half of the other 3 rounds down to 1 before
      // it, and 2 follow: " E F", from offset 3.
      EXPECT_EQ(context, std::string("C D E F G").substr(4 - std::min<std::size_t>(4, (context.size() - 1) / 2),
                                                       context.size()))
          << "the command, up to half the rest before it, then after it";
      EXPECT_EQ(context.size(), std::min<std::size_t>(9, room - head.size() - tail.size()));
    } else if (room >= 29) {
      // 29 is the note's 12 columns, 2 blanks and 15 for both times; 15 is 6 + 3 + 6, and 6 the
      // played time alone.
      EXPECT_EQ(text, "O4 E 1319 Hz  0:01.2 / 0:05.0");
    } else if (room >= 15) {
      EXPECT_EQ(text, "0:01.2 / 0:05.0");
    } else if (room >= 6) {
      EXPECT_EQ(text, "0:01.2");
    } else {
      EXPECT_EQ(text, "");
    }
  }
}

TEST_F(StatusText, EveryCharacterTakesTheColumnsItIsCountedForAtEveryWidth) {
  struct Case {
    const char* what;
    std::string context;
    std::size_t mark_start, mark_end;
  };
  // Marks count bytes, not columns: two three-byte characters and a blank put the C of the wide
  // case at 7, though it is shown in column 5.
  const std::vector<Case> cases = {
      {"tabs", "\t\tT120\tL8\tC\tD\tE\t\tF", 10, 11},
      {"control characters", "C\x01\x1b[2J\x7f D \x08\x08E", 10, 11},
      {"wide characters", "\xe6\xa5\xbd\xe8\xad\x9c C \xe9\x9f\xb3\xe6\xa5\xbd D", 7, 8},
      {"an emoji and accents", "\xf0\x9f\x8e\xb5 \xc3\xa9t\xc3\xa9 C D", 10, 11},
      {"bytes that are no UTF-8", "\xff\xfe C \xc3 D \xed\xa0\x80", 3, 4},
      {"a byte-order mark and zero-width characters", "C\xef\xbb\xbf D \xe2\x80\x8b\xe2\x80\x8f E", 5, 6},
      {"a wide command wider than the room", "\xe6\xa5\xbd", 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Sounding now = sounding(c.context, c.mark_start, c.mark_end, 12);
    for (std::size_t width = 1; width <= 200; ++width) {
      SCOPED_TRACE(width);
      // 754 tenths are 1:15.4 and 36001 are 1:00:00.1, so both forms of time_text are covered.
      const auto text = status_text(now, 754 * tenth, 36001 * tenth, width, false);
      const int columns = shown_columns(text.bytes);
      ASSERT_GE(columns, 0) << "a character without a width in: " << text.bytes;
      EXPECT_EQ(static_cast<std::size_t>(columns), text.columns) << text.bytes;
      EXPECT_LT(text.columns, width) << text.bytes;
      // Head and tail take 9 + 34 columns here, so width 61 leaves 17 for the context. At width 45
      // only one is left: a wide command does not fit, and the line falls back to note and times.
      if (width > 60) {
        EXPECT_NE(text.bytes.find("line 12  "), std::string::npos) << text.bytes;
        EXPECT_TRUE(text.bytes.ends_with("O4 E 1319 Hz  1:15.4 / 1:00:00.1")) << text.bytes;
      }
    }
  }
}

// Only the exact name "dumb" is refused; null is settled first, before the name is read.
TEST(StatusEscapes, ADumbTerminalOrNoneNamedGetsNoEscapes) {
  EXPECT_FALSE(takes_escapes(nullptr));
  EXPECT_FALSE(takes_escapes(""));
  EXPECT_FALSE(takes_escapes("dumb"));
  EXPECT_TRUE(takes_escapes("xterm-256color"));
  EXPECT_TRUE(takes_escapes("tmux-256color"));
  EXPECT_TRUE(takes_escapes("linux"));
}

}  // namespace
}  // namespace speaker
