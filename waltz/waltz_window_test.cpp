// The waltz players in their windows under a private X server: the title, the bar growing
// over the cyan track, and a key that stops them.
#include <gtest/gtest.h>
#include "platform/test_support.h"

#include <ostream>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/program_run.h"
#include "tests/window_session.h"

namespace {

using namespace window_session;

struct WaltzCase {
  const char* program;
  int title_column;  // its first letter
  int bar_column;
  int track_end;
};

void PrintTo(const WaltzCase& c, std::ostream* out) { *out << c.program; }

class WaltzWindow : public testing::TestWithParam<WaltzCase> {};

TEST_P(WaltzWindow, ShowsTheTitleAndAGrowingBarUntilAKeyStopsIt) {
  const WaltzCase& c = GetParam();
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const test_support::ScratchDir scratch;
  const std::filesystem::path& folder = scratch.path();
  Program player(x, test_support::program_path(c.program), folder / "err");
  const std::string window = player.window();
  ASSERT_FALSE(window.empty()) << "no window";

  Image shot;
  // Two full cells of bar, white, over the track.
  ASSERT_TRUE(eventually([&] {
    shot = grab(x.display(), window);
    return cell_shows(shot, 12, c.bar_column + 1, {white});
  }));
  EXPECT_TRUE(cell_shows(shot, 10, c.title_column, {yellow, black}));
  EXPECT_TRUE(cell_shows(shot, 10, c.title_column - 1, {black}));
  EXPECT_TRUE(cell_shows(shot, 12, c.bar_column, {white}));
  EXPECT_TRUE(cell_shows(shot, 12, c.track_end, {cyan}));
  EXPECT_TRUE(cell_shows(shot, 12, c.track_end + 1, {black}));
  EXPECT_TRUE(cell_shows(shot, 12, c.bar_column - 1, {black}));

  const int presses = player.keys_until_exit("space");
  EXPECT_EQ(player.exit_status(), std::optional<int>(0));
  if (presses > 1) std::fprintf(stderr, "note: the key reached the window at press %d\n", presses);
  EXPECT_EQ(program_run::read_file(folder / "err"), "");
}

INSTANTIATE_TEST_SUITE_P(BothWaltzes, WaltzWindow,
                         testing::Values(WaltzCase{"morvante", 32, 4, 76},
                                         WaltzCase{"taskilor", 33, 6, 73}),
                         [](const testing::TestParamInfo<WaltzCase>& info) {
                           return std::string(info.param.program);
                         });

}  // namespace
