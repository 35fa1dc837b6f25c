// Test support for running a program in its window as a person would: a private Xvfb, the
// program started with --window, keys typed with xdotool, the window's pixels read back from
// the X server.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/window_testing.h"
#include "tests/support/xvfb_server.h"

namespace window_session {

using namespace window_testing;
using xvfb::XServer;

/// Longest wait for anything; only a hang ever reaches it.
constexpr int patience_ms = test_support::Child::patience_ms;

/// Polls `condition` until it holds or `ms` have passed.
inline bool eventually(const std::function<bool()>& condition, int ms = patience_ms) {
  return test_support::eventually(condition, std::chrono::milliseconds(ms));
}

/// A program binary started with --window on the server; stderr goes to `stderr_path`.
class Program {
 public:
  Program(const XServer& x, const std::string& path, const std::filesystem::path& stderr_path)
      : x_(x),
        // Under AddressSanitizer: the libraries SDL loads (D-Bus, ICU, the GL driver) keep a
        // few allocations for the life of the process, some in libraries unloaded by the end,
        // which no suppression can name; they are no leak of ours.
        child_({path, "--window", "--audio=none"}, {x.env(), "LSAN_OPTIONS=detect_leaks=0"},
               stderr_path) {}

  /// The program's visible window, once it shows; empty when it never does.
  std::string window() {
    if (window_.empty()) {
      const std::string found = x_.tool("timeout 20 xdotool search --sync --onlyvisible --pid " +
                                        std::to_string(child_.pid()));
      window_ = found.substr(0, found.find('\n'));
      if (!window_.empty()) x_.tool("xdotool windowfocus --sync " + window_);
    }
    return window_;
  }
  /// Types keys by their X names ("F6", "space").
  void keys(const std::string& names) {
    x_.tool("xdotool windowfocus --sync " + window() + " key --delay 30 " + names);
  }
  /// What it has written to its standard error so far.
  std::string stderr_text() const { return child_.stderr_text(); }
  /// The exit status once it has ended, or nothing within `ms`.
  std::optional<int> exit_status(int ms = patience_ms) {
    const int status = child_.wait_exit(ms);
    if (status < 0) return std::nullopt;
    return status;
  }
  /// Types `names` until the program ends, at most `tries` times; returns the presses it took.
  /// (Under heavy load a key typed with xdotool now and then never reaches the window.)
  int keys_until_exit(const std::string& names, int tries = 3) {
    for (int press = 1; press <= tries; ++press) {
      keys(names);
      if (exit_status(press < tries ? 4000 : patience_ms)) return press;
    }
    return tries + 1;
  }

 private:
  const XServer& x_;
  test_support::Child child_;
  std::string window_;
};

/// The colours found in cell (row, column) of the 80x25 screen.
inline std::vector<Rgb> cell_colours(const Image& image, int row, int column) {
  std::vector<Rgb> colours;
  const Placement p = placement(image);
  if (p.scale < 1) return colours;
  for (int y = 0; y < 16 * p.scale; ++y) {
    for (int x = 0; x < 8 * p.scale; ++x) {
      const Rgb c = image.at(p.left + (column - 1) * 8 * p.scale + x,
                             p.top + (row - 1) * 16 * p.scale + y);
      bool known = false;
      for (const Rgb& k : colours) known = known || k == c;
      if (!known) colours.push_back(c);
    }
  }
  return colours;
}

/// Whether the cell holds exactly these colours (a glyph in ink on paper, or one solid colour).
inline bool cell_shows(const Image& image, int row, int column, std::vector<Rgb> wanted) {
  std::vector<Rgb> got = cell_colours(image, row, column);
  if (got.size() != wanted.size()) return false;
  for (const Rgb& w : wanted) {
    bool found = false;
    for (const Rgb& g : got) found = found || g == w;
    if (!found) return false;
  }
  return true;
}

}  // namespace window_session
