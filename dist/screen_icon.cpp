// Build-time tool: draws a program's icons from its own screen. It reads a headless screen
// dump, draws the cells through the window host's font and VGA raster, so the icon shows
// exactly what the window would, cuts out a block of cells and writes it as square PNGs.
//
//   screen_icon DUMP COLUMN ROW COLUMNS ROWS OUT_DIR NAME SIZE...
//
// writes OUT_DIR/SIZExSIZE/apps/NAME.png for each SIZE: the block, centred on a transparent
// square, each icon pixel the average of the screen pixels it covers (area weighting, so
// a block seen small keeps its colours instead of picking every n-th pixel).
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/cp437.h"
#include "platform/display/font.h"
#include "platform/display/raster.h"
#include "platform/host.h"

namespace {

using platform::ScreenImage;

// The code points of one UTF-8 line.
std::u32string decode_utf8(const std::string& line) {
  std::optional<std::u32string> text = common::decode_utf8(line);
  if (!text) throw std::runtime_error("not UTF-8: " + line);
  return *text;
}

// A screen dump back into cells: 25 lines of text, 25 lines of hex attributes.
ScreenImage read_dump(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  ScreenImage image;
  std::string line;
  for (int row = 1; row <= platform::screen_rows; ++row) {
    if (!std::getline(in, line)) throw std::runtime_error(path + ": fewer than 25 text lines");
    const std::u32string text = decode_utf8(line);
    if (text.size() != platform::screen_columns) throw std::runtime_error(path + ": a text line is not 80 wide");
    for (int column = 1; column <= platform::screen_columns; ++column) {
      const auto code = platform::unicode_to_cp437(text[column - 1]);
      if (!code) throw std::runtime_error(path + ": a character the PC has not");
      image.at(row, column).code = *code;
    }
  }
  for (int row = 1; row <= platform::screen_rows; ++row) {
    if (!std::getline(in, line) || line.size() != 2 * platform::screen_columns)
      throw std::runtime_error(path + ": an attribute line is missing or not 160 wide");
    for (int column = 1; column <= platform::screen_columns; ++column)
      image.at(row, column).attribute =
          static_cast<std::uint8_t>(std::stoul(line.substr((column - 1) * 2, 2), nullptr, 16));
  }
  // The cursor is left out: an icon is a still picture, and a blinking underline in it
  // would only look like a stray line.
  image.cursor = platform::CursorLook::hidden;
  return image;
}

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
};

void write_png(const std::filesystem::path& path, int size, const std::vector<std::uint8_t>& rgba) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw std::runtime_error("libpng failed on " + path.string());
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < size; ++y)
    png_write_row(png, const_cast<png_bytep>(rgba.data() + static_cast<std::size_t>(y) * size * 4));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(file) != 0) throw std::runtime_error("cannot write " + path.string());
}

// The block (x0, y0, width, height of screen pixels) centred in a `size` square: each
// output pixel averages the block's pixels by the area of each it covers.
std::vector<std::uint8_t> fit_square(const std::vector<std::uint32_t>& screen, int stride, int x0, int y0,
                                     int width, int height, int size) {
  const double scale = static_cast<double>(size) / std::max(width, height);  // icon px per screen px
  const double left = (size - width * scale) / 2;
  const double top = (size - height * scale) / 2;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size * 4, 0);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      // The output pixel's square in block coordinates.
      const double sx0 = (x - left) / scale, sx1 = (x + 1 - left) / scale;
      const double sy0 = (y - top) / scale, sy1 = (y + 1 - top) / scale;
      Rgba sum;
      for (int sy = std::max(0, static_cast<int>(sy0)); sy < std::min(height, static_cast<int>(sy1) + 1); ++sy) {
        const double cover_y = std::min<double>(sy + 1, sy1) - std::max<double>(sy, sy0);
        if (cover_y <= 0) continue;
        for (int sx = std::max(0, static_cast<int>(sx0)); sx < std::min(width, static_cast<int>(sx1) + 1); ++sx) {
          const double cover = cover_y * (std::min<double>(sx + 1, sx1) - std::max<double>(sx, sx0));
          if (cover <= 0) continue;
          const std::uint32_t p = screen[static_cast<std::size_t>(y0 + sy) * stride + (x0 + sx)];
          sum.r += cover * ((p >> 16) & 0xFF);
          sum.g += cover * ((p >> 8) & 0xFF);
          sum.b += cover * (p & 0xFF);
          sum.a += cover;
        }
      }
      // The pixel's area in block pixels: what it covers of the block is its opacity.
      const double area = (sx1 - sx0) * (sy1 - sy0);
      std::uint8_t* o = &out[(static_cast<std::size_t>(y) * size + x) * 4];
      if (sum.a > 0) {
        o[0] = static_cast<std::uint8_t>(sum.r / sum.a + 0.5);
        o[1] = static_cast<std::uint8_t>(sum.g / sum.a + 0.5);
        o[2] = static_cast<std::uint8_t>(sum.b / sum.a + 0.5);
        o[3] = static_cast<std::uint8_t>(std::min(1.0, sum.a / area) * 255 + 0.5);
      }
    }
  }
  return out;
}

int whole(const char* text, int low, int high, const char* what) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > high)
    throw std::runtime_error(std::string(what) + " must be " + std::to_string(low) + " to " + std::to_string(high));
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 9) {
    std::cerr << "usage: screen_icon DUMP COLUMN ROW COLUMNS ROWS OUT_DIR NAME SIZE...\n";
    return 2;
  }
  try {
    const ScreenImage image = read_dump(argv[1]);
    const int column = whole(argv[2], 1, platform::screen_columns, "COLUMN");
    const int row = whole(argv[3], 1, platform::screen_rows, "ROW");
    const int columns = whole(argv[4], 1, platform::screen_columns - column + 1, "COLUMNS");
    const int rows = whole(argv[5], 1, platform::screen_rows - row + 1, "ROWS");
    const std::filesystem::path out_dir = argv[6];
    const std::string name = argv[7];

    const platform::display::PcFont font = platform::display::load_pc_font();
    constexpr int cell_width = 8;
    const int stride = platform::display::screen_width(cell_width);
    std::vector<std::uint32_t> screen(static_cast<std::size_t>(stride) * platform::display::screen_height);
    platform::display::draw_screen(image, font, platform::display::BlinkPhase{}, cell_width, screen);

    for (int i = 8; i < argc; ++i) {
      const int size = whole(argv[i], 1, 1024, "SIZE");
      const auto pixels = fit_square(screen, stride, (column - 1) * cell_width,
                                     (row - 1) * platform::display::glyph_height, columns * cell_width,
                                     rows * platform::display::glyph_height, size);
      const std::filesystem::path folder = out_dir / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
      std::filesystem::create_directories(folder);
      write_png(folder / (name + ".png"), size, pixels);
    }
  } catch (const std::exception& e) {
    std::cerr << "screen_icon: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
