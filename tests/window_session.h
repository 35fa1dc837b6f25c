// Test support for running a program in its window as a person would: a private Xvfb, the
// program started with --window, keys typed with xdotool, the window's pixels read back from
// screenshots.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window/xvfb_server.h"
#include "platform/test_support.h"

namespace window_session {

/// Longest wait for anything; only a hang ever reaches it.
constexpr int patience_ms = 20'000;

struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
// The PC palette as the window shows it.
constexpr Rgb black{0x00, 0x00, 0x00}, blue{0x00, 0x00, 0xAA}, cyan{0x00, 0xAA, 0xAA},
    light_grey{0xAA, 0xAA, 0xAA}, yellow{0xFF, 0xFF, 0x55}, white{0xFF, 0xFF, 0xFF};

/// Polls `condition` until it holds or `ms` have passed.
inline bool eventually(const std::function<bool()>& condition, int ms = patience_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

using xvfb::XServer;

/// A program binary started with --window on the server; stderr goes to `stderr_path`.
class Program {
 public:
  Program(const XServer& x, const std::string& path, const std::filesystem::path& stderr_path)
      : x_(x) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int devnull = ::open("/dev/null", O_RDWR);
      const int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(err, 2);
      ::setenv("DISPLAY", x.display().c_str(), 1);
      ::execl(path.c_str(), path.c_str(), "--window", "--audio=none", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  /// The program's visible window, once it shows; empty when it never does.
  std::string window() {
    if (window_.empty()) {
      const std::string found =
          x_.tool("timeout 20 xdotool search --sync --onlyvisible --pid " + std::to_string(pid_));
      window_ = found.substr(0, found.find('\n'));
      if (!window_.empty()) x_.tool("xdotool windowfocus --sync " + window_);
    }
    return window_;
  }
  /// Types keys by their X names ("F6", "space").
  void keys(const std::string& names) {
    x_.tool("xdotool windowfocus --sync " + window() + " key --delay 30 " + names);
  }
  /// The exit status once it has ended, or nothing within `ms`.
  std::optional<int> exit_status(int ms = patience_ms) {
    if (pid_ <= 0) return exit_;
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, ms);
    if (!ended) return std::nullopt;
    pid_ = -1;
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exit_;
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
  pid_t pid_ = -1;
  std::optional<int> exit_;
  std::string window_;
};

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

/// A screenshot of `window`, read back through a PPM.
inline Image screenshot(const XServer& x, const std::string& window,
                        const std::filesystem::path& folder) {
  const std::filesystem::path ppm = folder / "shot.ppm";
  x.tool("import -window " + window + " -depth 8 ppm:" + ppm.string());
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int maxval = 0;
  Image image;
  in >> magic >> image.width >> image.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255) return {};
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  in.read(reinterpret_cast<char*>(image.rgb.data()), static_cast<std::streamsize>(image.rgb.size()));
  return image;
}

/// The colours found in cell (row, column) of the 80x25 screen of 8x16-pixel cells, drawn
/// at a whole-number scale and centred in the window.
inline std::vector<Rgb> cell_colours(const Image& image, int row, int column) {
  std::vector<Rgb> colours;
  const int scale = std::min(image.width / 640, image.height / 400);
  if (scale < 1) return colours;
  const int left = (image.width - 640 * scale) / 2;
  const int top = (image.height - 400 * scale) / 2;
  for (int y = 0; y < 16 * scale; ++y) {
    for (int x = 0; x < 8 * scale; ++x) {
      const Rgb c = image.at(left + (column - 1) * 8 * scale + x, top + (row - 1) * 16 * scale + y);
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
