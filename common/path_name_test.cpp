/*
 * Pins down how a path is split and how its ending is matched, mostly at the edges: no slash, a
 * slash at either end, empty text.
 */
#include "common/path_name.h"

#include <gtest/gtest.h>

#include <string_view>

namespace common {
namespace {

struct PathCase {
  std::string_view path, base, folder;
};

TEST(PathName, BaseAndFolder) {
  // In "sub/" the slash is the last character, so nothing follows it and the base name is empty,
  // while the folder is still "sub".
  for (const PathCase& c : {
           PathCase{"tune.wav", "tune.wav", "."},
           PathCase{"out/tune.wav", "tune.wav", "out"},
           PathCase{"/tmp/a/b.txt", "b.txt", "/tmp/a"},
           PathCase{"/b.txt", "b.txt", "/"},
           PathCase{"sub/", "", "sub"},
           PathCase{"./x", "x", "."},
           PathCase{"", "", "."},
       }) {
    EXPECT_EQ(base_name(c.path), c.base) << c.path;
    EXPECT_EQ(folder_of(c.path), c.folder) << c.path;
  }
}

// The second argument is a set of characters, so whichever of the two comes last makes the cut.
TEST(PathName, BaseNameWithOtherSeparators) {
  EXPECT_EQ(base_name("src\\services\\music.cpp", "/\\"), "music.cpp");
  EXPECT_EQ(base_name("src/services\\music.cpp", "/\\"), "music.cpp");
  // A backslash is only a character of the name where '/' alone separates.
  EXPECT_EQ(base_name("a\\b"), "a\\b");
}

TEST(PathName, EndingsIgnoreTheCaseOfLetters) {
  EXPECT_TRUE(ends_with_ignoring_case("tune.wav", ".wav"));
  EXPECT_TRUE(ends_with_ignoring_case("LOUD.WAV", ".wav"));
  EXPECT_TRUE(ends_with_ignoring_case("x.Flac", ".flac"));
  EXPECT_TRUE(ends_with_ignoring_case(".wav", ".wav"));
  // Three characters against an ending of four: the size check answers before a tail is taken.
  EXPECT_FALSE(ends_with_ignoring_case("wav", ".wav"));
  EXPECT_FALSE(ends_with_ignoring_case("tune.wav.txt", ".wav"));
  EXPECT_FALSE(ends_with_ignoring_case("tune_wav", ".wav"));
  EXPECT_FALSE(ends_with_ignoring_case("", ".wav"));
}

}  // namespace
}  // namespace common
