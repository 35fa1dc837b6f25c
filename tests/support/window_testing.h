// Test support for the window tests of every folder: the window's pixels read straight from
// the X server, where the 80x25 screen sits in them, and the PC colours as the window shows
// them. Used by tests, never by a program (library window_testing).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/xvfb_server.h"

namespace window_testing {

struct Rgb {
  int r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
    return out << text;
  }
};

// The VGA's start-up DAC levels 0, 21, 42, 63 of 64 as 8-bit values.
constexpr Rgb black{0x00, 0x00, 0x00}, blue{0x00, 0x00, 0xAA}, cyan{0x00, 0xAA, 0xAA},
    light_grey{0xAA, 0xAA, 0xAA}, yellow{0xFF, 0xFF, 0x55}, white{0xFF, 0xFF, 0xFF};

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

/// The pixels of window `id` as the X server holds them; empty when the window is gone. A
/// separate capture tool, run while several servers are busy, sometimes came back blank or
/// empty where a grab a moment before had the picture; and a grab is quick enough to watch
/// the screen change with. (In window_testing.cpp: Xlib's macros clash with GoogleTest's
/// names, so no test includes it.)
Image grab(const std::string& display, const std::string& id);

/// Sends the desktop's "close" request, as a window manager's close button does.
bool request_close(const std::string& display, const std::string& id);

/// Destroys window `id` from another client, as any client of the display may: the
/// window's own program then meets BadWindow when it next draws.
bool destroy_window(const std::string& display, const std::string& id);

/// A grab of window `id`, kept as a PNG too for a person to look at.
inline Image screenshot(const xvfb::XServer& x, const std::string& id,
                        const std::filesystem::path& png) {
  Image image = grab(x.display(), id);
  if (image.width == 0) return image;
  const std::filesystem::path ppm = std::filesystem::path(png).replace_extension(".ppm");
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n" << image.width << ' ' << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.rgb.data()),
              static_cast<std::streamsize>(image.rgb.size()));
  }
  test_support::command_output("convert " + ppm.string() + " " + png.string() + " 2>/dev/null");
  std::filesystem::remove(ppm);
  return image;
}

/// Where the 640x400 screen is inside an image: drawn at a whole-number scale, centred.
struct Placement {
  int scale, left, top;
};
inline Placement placement(const Image& image) {
  const int scale = std::min(image.width / 640, image.height / 400);
  return {scale, (image.width - 640 * scale) / 2, (image.height - 400 * scale) / 2};
}

/// Pixel (x, y) of the 8x16 cell (row, column), in screen pixels, sampled at the scale.
inline Rgb pixel(const Image& image, int row, int column, int x, int y) {
  const Placement p = placement(image);
  return image.at(p.left + ((column - 1) * 8 + x) * p.scale,
                  p.top + ((row - 1) * 16 + y) * p.scale);
}

// Every screen pixel of cell (row, column) must be `expected(x, y)`, in every one of the
// scale x scale window pixels it covers.
template <typename Expected>
::testing::AssertionResult cell_is(const Image& image, int row, int column, Expected expected) {
  const Placement p = placement(image);
  if (p.scale < 1) return ::testing::AssertionFailure() << "no screen in a " << image.width << "x" << image.height << " image";
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x)
      for (int dy = 0; dy < p.scale; ++dy)
        for (int dx = 0; dx < p.scale; ++dx) {
          const int px = p.left + ((column - 1) * 8 + x) * p.scale + dx;
          const int py = p.top + ((row - 1) * 16 + y) * p.scale + dy;
          const Rgb got = image.at(px, py);
          const Rgb want = expected(x, y);
          if (got != want)
            return ::testing::AssertionFailure()
                   << "cell " << row << "," << column << " pixel " << x << "," << y << ": " << got
                   << " instead of " << want;
        }
  return ::testing::AssertionSuccess();
}

inline auto solid(Rgb colour) {
  return [colour](int, int) { return colour; };
}

// The glyph of B in the VGA16 console font, as console-setup-linux ships it.
inline constexpr std::array<unsigned char, 16> vga_b = {0x00, 0x00, 0xFC, 0x66, 0x66, 0x66, 0x7C, 0x66,
                                                 0x66, 0x66, 0x66, 0xFC, 0x00, 0x00, 0x00, 0x00};

inline auto glyph(const std::array<unsigned char, 16>& rows, Rgb ink, Rgb paper) {
  return [rows, ink, paper](int x, int y) { return (rows[y] & (0x80 >> x)) ? ink : paper; };
}

}  // namespace window_testing
