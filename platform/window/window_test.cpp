// The window host as a person meets it: a real X server (Xvfb), the window's pixels read
// back from screenshots, keys typed with xdotool, the window closed as a desktop closes it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/window_testing.h"
#include "tests/support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;

using test_support::Child;
using namespace window_testing;

// Longest wait for anything the test waits on; only a hang ever reaches it.
constexpr int patience_ms = Child::patience_ms;

using xvfb::XServer;

fs::path screenshot_dir() {
  const fs::path dir = SCREENSHOT_DIR;
  fs::create_directories(dir);
  return dir;
}

class WindowDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start (scripts/install-deps --test)";
  }

  std::unique_ptr<Child> start(const std::vector<std::string>& argv,
                               std::vector<std::string> env = {}) {
    env.push_back(x_.env());
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back("SDL_VIDEODRIVER=x11");  // a failing X connection says why
    // Under AddressSanitizer: the libraries SDL loads (D-Bus, the GL driver) keep a few
    // allocations for the life of the process, which is no leak of ours.
    env.push_back("LSAN_OPTIONS=detect_leaks=0");
    return std::make_unique<Child>(argv, env, logs_ / "stderr.txt");
  }
  // The window of process `pid`, once it is mapped.
  std::string window_of(pid_t pid) {
    for (int tries = 0; tries < patience_ms / 100; ++tries) {
      std::istringstream found(x_.tool("xdotool search --onlyvisible --pid " + std::to_string(pid)));
      std::string id;
      if (found >> id) return id;
      usleep(100'000);
    }
    return "";
  }
  void keys(const std::string& id, const std::string& names) {
    x_.tool("xdotool windowfocus --sync " + id);
    x_.tool("xdotool key --delay 30 " + names);
  }

  // Watches the window until `seen` holds for a grab of it; returns that grab.
  template <typename Seen>
  Image watch(const std::string& id, Seen seen, int patience = patience_ms) {
    for (int waited = 0; waited < patience; waited += 25) {
      Image image = grab(x_.display(), id);
      if (placement(image).scale >= 1 && seen(image)) return image;
      usleep(25'000);
    }
    return {};
  }

  XServer x_;
  const test_support::ScratchDir scratch_{"window_test"};
  const fs::path logs_ = scratch_.path();
};

TEST_F(WindowDevice, DrawsTheCellsPixelExactWithTheConsoleTextOnTop) {
  auto fixture = start({WINDOW_FIXTURE, "console"});
  // The console output is copied to standard output too.
  ASSERT_EQ(fixture->line(), "\r") << fixture->stderr_text() << x_.health();
  ASSERT_EQ(fixture->line(), "Hit any key\r");
  ASSERT_EQ(fixture->line(), "ready");
  const std::string id = window_of(fixture->pid());
  ASSERT_FALSE(id.empty());
  // The window shows the cells a frame later; on a loaded machine, later still.
  ASSERT_GT(watch(id, [](const Image& image) { return pixel(image, 12, 4, 1, 8) == white; }).width, 0);
  const Image shot = screenshot(x_, id, screenshot_dir() / "window_fixture.png");
  ASSERT_EQ(shot.width, 1280);  // twice 640x400 fits the 1600x1000 screen
  ASSERT_EQ(shot.height, 800);
  EXPECT_TRUE(cell_is(shot, 10, 32, glyph(vga_b, yellow, black)));  // title, 0Eh
  EXPECT_TRUE(cell_is(shot, 10, 36, solid(black)));                 // the blank in it
  EXPECT_TRUE(cell_is(shot, 12, 4, solid(white)));                  // full blocks, 3Fh
  EXPECT_TRUE(cell_is(shot, 12, 40, solid(white)));
  EXPECT_TRUE(cell_is(shot, 12, 41, [](int x, int) { return x < 4 ? white : cyan; }));
  EXPECT_TRUE(cell_is(shot, 12, 42, solid(cyan)));  // the empty track
  EXPECT_TRUE(cell_is(shot, 12, 76, solid(cyan)));
  EXPECT_TRUE(cell_is(shot, 12, 77, solid(black)));
  // The console line went in at the cursor (row 23, then a line feed) in the cells' 07h.
  const std::array<unsigned char, 16> blank{};
  EXPECT_FALSE(cell_is(shot, 24, 1, glyph(blank, light_grey, black)));
  EXPECT_TRUE(cell_is(shot, 24, 12, solid(black)));
  bool h_lit = false;
  const Placement p = placement(shot);
  for (int y = 0; y < 16 * p.scale; ++y)
    for (int x = 0; x < 8 * p.scale; ++x) {
      const Rgb c = shot.at(p.left + x, p.top + 23 * 16 * p.scale + y);
      ASSERT_TRUE(c == light_grey || c == black) << c;
      h_lit = h_lit || c == light_grey;
    }
  EXPECT_TRUE(h_lit);
  // Showing the cursor again left the console's text, and the cursor where the console
  // left it: the underline blinks at row 25, never at row 23 where the program had it.
  const Image underline = watch(id, [](const Image& image) {
    return pixel(image, 25, 1, 0, 14) == light_grey;
  });
  ASSERT_GT(underline.width, 0) << "no cursor at row 25";
  EXPECT_EQ(pixel(underline, 23, 1, 0, 14), black);
  EXPECT_EQ(pixel(underline, 24, 12, 0, 14), black);
  EXPECT_FALSE(cell_is(underline, 24, 1, glyph(blank, light_grey, black)));
  keys(id, "Escape");
  EXPECT_EQ(fixture->wait_exit(), 0);
}

TEST_F(WindowDevice, KeysArriveAsPcKeyEventsModifiersAloneIncluded) {
  auto fixture = start({WINDOW_FIXTURE});
  ASSERT_EQ(fixture->line(), "ready") << fixture->stderr_text() << x_.health();
  const std::string id = window_of(fixture->pid());
  ASSERT_FALSE(id.empty());
  keys(id, "shift F1 F10 shift+F1 Pause ctrl+Num_Lock ctrl+Print ctrl+Pause a shift+a ctrl+c "
           "alt+x Up Caps_Lock Escape");
  // kind character scan: 0 keystroke, 1 modifier, 3 pause, 4 printer echo, 5 Ctrl+Break.
  const std::vector<std::string> expected = {
      "1 0 0",                     // Shift alone
      "0 0 59", "0 0 68",          // F1, F10
      "1 0 0", "0 0 84",           // Shift, Shift+F1
      "3 0 0",                     // Pause
      "1 0 0", "3 0 0",            // Ctrl, Ctrl+NumLock
      "1 0 0", "4 0 114",          // Ctrl, Ctrl+PrtSc
      "1 0 0", "5 0 0",            // Ctrl, Ctrl+Break
      "0 97 30",                   // a
      "1 0 0", "0 65 30",          // Shift, A
      "1 0 0", "0 3 46",           // Ctrl, Ctrl+C: code 3
      "1 0 0", "0 0 45",           // Alt, Alt+X
      "0 0 72",                    // Up
      "1 0 0",                     // CapsLock alone
      "0 27 1"};                   // Esc
  for (const std::string& want : expected) EXPECT_EQ(fixture->line(), want);
  EXPECT_EQ(fixture->wait_exit(), 0);
}

TEST_F(WindowDevice, ScalesByWholeMultiplesAndLetterboxesWhenResized) {
  auto fixture = start({WINDOW_FIXTURE});
  ASSERT_EQ(fixture->line(), "ready") << fixture->stderr_text() << x_.health();
  const std::string id = window_of(fixture->pid());
  ASSERT_FALSE(id.empty());
  struct Size {
    int width, height, scale;
  };
  x_.tool("xdotool windowmove --sync " + id + " 0 0");  // screenshots stop at the screen's edge
  for (const Size& size : {Size{1500, 900, 2}, Size{700, 1000, 1}, Size{1600, 990, 2}}) {
    x_.tool("xdotool windowsize --sync " + id + " " + std::to_string(size.width) + " " +
            std::to_string(size.height));
    keys(id, "shift");  // the fixture answers once it has drawn the new size
    ASSERT_EQ(fixture->line(), "1 0 0");
    ASSERT_GT(watch(id, [&](const Image& image) {
      return image.width == size.width && placement(image).scale == size.scale &&
             pixel(image, 12, 4, 1, 8) == white;
    }).width, 0) << size.width << "x" << size.height;
    const Image shot = screenshot(x_, id, logs_ / "resized.png");
    ASSERT_EQ(shot.width, size.width);
    ASSERT_EQ(placement(shot).scale, size.scale);
    EXPECT_TRUE(cell_is(shot, 12, 4, solid(white))) << size.width << "x" << size.height;
    EXPECT_TRUE(cell_is(shot, 12, 41, [](int x, int) { return x < 4 ? white : cyan; }));
    EXPECT_EQ(shot.at(0, 0), black);
    // Just outside the screen on the left of the bar's row: letterbox, not the bar.
    const Placement p = placement(shot);
    if (p.left > 0) {
      EXPECT_EQ(shot.at(p.left - 1, p.top + 11 * 16 * p.scale), black);
    }
  }
  keys(id, "Escape");
  EXPECT_EQ(fixture->wait_exit(), 0);
}

// With no window manager (Xvfb has none), Alt+Enter must still fill the screen with the
// whole 80x25 screen, and going back must show it whole in the window as it was; smaller
// than 640x400, the screen is shrunk to fit rather than cut.
TEST_F(WindowDevice, FullscreenAndBackAndTooSmallAlwaysShowTheWholeScreen) {
  auto fixture = start({WINDOW_FIXTURE});
  ASSERT_EQ(fixture->line(), "ready") << fixture->stderr_text() << x_.health();
  const std::string id = window_of(fixture->pid());
  ASSERT_FALSE(id.empty());
  x_.tool("xdotool windowmove --sync " + id + " 0 0");
  x_.tool("xdotool windowsize --sync " + id + " 1000 700");
  keys(id, "shift");  // the fixture answers once it has drawn the new size
  ASSERT_EQ(fixture->line(), "1 0 0");
  auto whole_screen = [](const Image& image) {
    return cell_is(image, 10, 32, glyph(vga_b, yellow, black)) && cell_is(image, 12, 4, solid(white)) &&
           cell_is(image, 12, 76, solid(cyan)) && cell_is(image, 12, 77, solid(black));
  };
  ASSERT_GT(watch(id, [&](const Image& image) { return image.width == 1000 && whole_screen(image); }).width, 0);

  keys(id, "alt+Return");
  ASSERT_EQ(fixture->line(), "1 0 0");  // Alt went down; Enter with it went to the window
  const Image full = watch(id, [&](const Image& image) {
    return image.width == 1600 && image.height == 1000 && whole_screen(image);
  });
  ASSERT_GT(full.width, 0) << "the 1600x1000 screen, filled at twice the size";
  screenshot(x_, id, screenshot_dir() / "fullscreen.png");
  EXPECT_EQ(placement(full).scale, 2);

  keys(id, "alt+Return");
  ASSERT_EQ(fixture->line(), "1 0 0");
  const Image back = watch(id, [&](const Image& image) {
    return image.width == 1000 && image.height == 700 && whole_screen(image);
  });
  ASSERT_GT(back.width, 0) << "back in the 1000x700 window, once, letterboxed";
  screenshot(x_, id, screenshot_dir() / "fullscreen_and_back.png");

  // 300x200: the screen shrunk to 300x187 at row 6 of the window (300/640 of it). Where a
  // cell's neighbours share its colour, its middle keeps that colour through the filtering.
  x_.tool("xdotool windowsize --sync " + id + " 300 200");
  keys(id, "shift");
  ASSERT_EQ(fixture->line(), "1 0 0");
  auto near = [](Rgb a, Rgb b) {
    return std::abs(a.r - b.r) <= 8 && std::abs(a.g - b.g) <= 8 && std::abs(a.b - b.b) <= 8;
  };
  auto middle = [](const Image& image, int row, int column) {
    const int x = ((column - 1) * 8 + 4) * 300 / 640;
    const int y = 6 + ((row - 1) * 16 + 8) * 187 / 400;
    return image.at(x, y);
  };
  // watch() looks only for whole scales: this looks at the pixels themselves.
  Image shrunk;
  for (int waited = 0; shrunk.width != 300 && waited < patience_ms; waited += 25) {
    shrunk = grab(x_.display(), id);
    if (shrunk.width != 300 || !near(middle(shrunk, 12, 20), white)) {
      shrunk.width = 0;
      usleep(25'000);
    }
  }
  ASSERT_EQ(shrunk.width, 300);
  screenshot(x_, id, screenshot_dir() / "shrunk_300x200.png");
  EXPECT_TRUE(near(middle(shrunk, 12, 4), white)) << middle(shrunk, 12, 4);    // the bar's start
  EXPECT_TRUE(near(middle(shrunk, 12, 60), cyan)) << middle(shrunk, 12, 60);   // the track
  EXPECT_TRUE(near(middle(shrunk, 12, 76), cyan)) << middle(shrunk, 12, 76);   // its end
  EXPECT_TRUE(near(middle(shrunk, 12, 79), black)) << middle(shrunk, 12, 79);
  EXPECT_TRUE(near(middle(shrunk, 20, 40), black)) << middle(shrunk, 20, 40);
  EXPECT_EQ(shrunk.at(150, 2), black);  // the letterbox above
  keys(id, "Escape");
  EXPECT_EQ(fixture->wait_exit(), 0);
}

TEST_F(WindowDevice, ClosingTheWindowOrSigtermEndsTheRunInOrder) {
  {
    auto fixture = start({WINDOW_FIXTURE});
    ASSERT_EQ(fixture->line(), "ready") << fixture->stderr_text() << x_.health();
    const std::string id = window_of(fixture->pid());
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(request_close(x_.display(), id));
    EXPECT_EQ(fixture->line(), "stopped 143 the window was closed");
    EXPECT_EQ(fixture->wait_exit(), 143);
  }
  {
    auto fixture = start({WINDOW_FIXTURE});
    ASSERT_EQ(fixture->line(), "ready") << fixture->stderr_text() << x_.health();
    kill(fixture->pid(), SIGTERM);
    EXPECT_EQ(fixture->line(), "stopped 143 ended by SIGTERM");
    EXPECT_EQ(fixture->wait_exit(), 143);
  }
}

TEST_F(WindowDevice, ARefusalAfterTheWindowsEndDoesNotExitTheProcess) {
  // SDL's teardown puts back the handler of refused requests it found at its start, then
  // closes its connections; a wake-up it sent to the window just destroyed can be refused
  // right then. The handler left is the host's, which lets it pass: Xlib's own would print
  // "BadWindow" and exit with status 1 after a run that ended well (F10 in KESTRUNE).
  auto fixture = start({WINDOW_FIXTURE, "refused-after-end"});
  EXPECT_EQ(fixture->line(), "ended well") << fixture->stderr_text() << x_.health();
  EXPECT_EQ(fixture->wait_exit(), 0);
  EXPECT_EQ(fixture->stderr_text(), "");
}

TEST_F(WindowDevice, RefusesWithOneLineWithoutADisplay) {
  struct Case {
    std::vector<std::string> env;
    std::string says;
  };
  const Case cases[] = {
      {{"DISPLAY", "WAYLAND_DISPLAY"}, "no display"},
      {{"DISPLAY", "WAYLAND_DISPLAY=no-such-wayland-socket"}, "no display"},
      {{"SDL_VIDEODRIVER=offscreen"}, "SDL_VIDEODRIVER chose \"offscreen\""},
      // Named, and only X11 tried: the Wayland library's own line would come first.
      {{"DISPLAY=:99999", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"},
       "cannot open a window: no X server answers at DISPLAY=:99999 (WAYLAND_DISPLAY is not set)\n"},
      {{"DISPLAY=:99999", "WAYLAND_DISPLAY=wayland-99999", "XDG_RUNTIME_DIR"},
       "no X server answers at DISPLAY=:99999 (WAYLAND_DISPLAY=wayland-99999 names no socket)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> env = c.env;
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back("LSAN_OPTIONS=detect_leaks=0");
    if (!c.env.front().starts_with("DISPLAY")) env.push_back(x_.env());
    Child fixture({WINDOW_FIXTURE}, env, logs_ / "stderr.txt");
    EXPECT_EQ(fixture.line(), std::nullopt);  // it never got as far as drawing
    EXPECT_EQ(fixture.wait_exit(), 3);
    const std::string said = fixture.stderr_text();
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

}  // namespace
