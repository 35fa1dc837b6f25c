// The waltz players in their windows under a private X server: the title, the bar growing
// over the cyan track, and a key that stops them.
#include <gtest/gtest.h>
#include "tests/support/test_support.h"

#include <ostream>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/program_run.h"
#include "tests/support/window_session.h"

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

// The display going away under a playing waltz: the X server ends, the window is killed
// with xkill, or another client destroys the window. Each ends the run in order with one
// line of the program's own and status 5, never with Xlib's message and status 1.
enum class DisplayFault { server_ends, xkill, window_destroyed };

struct FaultCase {
  DisplayFault fault;
  const char* name;
  const char* says;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class DisplayGoesAway : public testing::TestWithParam<FaultCase> {};

TEST_P(DisplayGoesAway, EndsTheRunInOrderWithOneLineAndStatusFive) {
  const FaultCase& c = GetParam();
  XServer x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const test_support::ScratchDir scratch;
  const std::filesystem::path& folder = scratch.path();
  Program player(x, test_support::program_path("morvante"), folder / "err");
  const std::string window = player.window();
  ASSERT_FALSE(window.empty()) << "no window";
  // Playing: the bar has started over the track.
  ASSERT_TRUE(eventually([&] { return cell_shows(grab(x.display(), window), 12, 4, {white}); }));

  switch (c.fault) {
    case DisplayFault::server_ends: x.end(); break;
    case DisplayFault::xkill: x.tool("xkill -id " + window); break;
    case DisplayFault::window_destroyed: ASSERT_TRUE(destroy_window(x.display(), window)); break;
  }
  EXPECT_EQ(player.exit_status(), std::optional<int>(5));
  const std::string err = program_run::read_file(folder / "err");
  EXPECT_EQ(err.rfind("morvante: the X display " + x.display() + " " + c.says, 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.find("X Error"), std::string::npos) << err;
  EXPECT_EQ(err.find("XIO"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DisplayGoesAway,
    testing::Values(FaultCase{DisplayFault::server_ends, "ServerEnds", "went away"},
                    FaultCase{DisplayFault::xkill, "Xkill", "went away"},
                    // BadWindow or BadDrawable, by what the program asks first of the
                    // window that is gone.
                    FaultCase{DisplayFault::window_destroyed, "WindowDestroyed",
                              "refused a request of the window (Bad"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
