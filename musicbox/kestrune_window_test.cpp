// KESTRUNE in its window under a private X server, as a user runs it: the screen, F6 with
// its key highlighted while the tune plays, F10 to quit.
#include <gtest/gtest.h>
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/program_run.h"
#include "tests/support/window_session.h"

namespace {

using namespace window_session;

TEST(KestruneWindow, F6HighlightsItsKeyWhileItsTunePlaysAndF10Quits) {
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const test_support::ScratchDir scratch;
  const std::filesystem::path& folder = scratch.path();
  Program kestrune(x, test_support::program_path("kestrune"), folder / "err");
  const std::string window = kestrune.window();
  ASSERT_FALSE(window.empty()) << "no window";

  // Title bar blue on light grey ("S" at column 14), the blue field, the key bar.
  Image shot;
  ASSERT_TRUE(eventually([&] {
    shot = grab(x.display(), window);
    return cell_shows(shot, 1, 14, {blue, light_grey});
  }));
  EXPECT_TRUE(cell_shows(shot, 1, 13, {light_grey}));
  EXPECT_TRUE(cell_shows(shot, 12, 40, {blue}));
  EXPECT_TRUE(cell_shows(shot, 25, 41, {blue}));  // the field's blank
  EXPECT_TRUE(cell_shows(shot, 25, 42, {yellow, blue}));
  EXPECT_TRUE(cell_shows(shot, 25, 43, {light_grey}));
  EXPECT_TRUE(cell_shows(shot, 25, 76, {blue, light_grey}));  // "Q"

  // Under heavy load a key typed with xdotool now and then never reaches the window: type
  // it again, as a person would, when nothing happened.
  bool highlighted = false;
  for (int press = 0; press < 3 && !highlighted; ++press) {
    kestrune.keys("F6");
    highlighted = eventually(
        [&] {
          shot = grab(x.display(), window);
          return cell_shows(shot, 25, 42, {white, blue});
        },
        4000);
  }
  EXPECT_TRUE(highlighted) << "the key of the tune is highlighted while it plays";
  EXPECT_TRUE(cell_shows(shot, 25, 34, {yellow, blue}));
  EXPECT_TRUE(eventually([&] {
    return cell_shows(grab(x.display(), window), 25, 42, {yellow, blue});
  })) << "and yellow again when the tune has been handed over";

  const int presses = kestrune.keys_until_exit("F10");
  EXPECT_EQ(kestrune.exit_status(), std::optional<int>(0));
  if (presses > 1) std::fprintf(stderr, "note: F10 reached the window at press %d\n", presses);
  EXPECT_EQ(program_run::read_file(folder / "err"), "");
}

}  // namespace
