// For the web page's tests: the window host's own drawing of given cells, with the font
// loaded from the system's files as the window loads it, and the headless screen dump of
// the same cells, so a test can hold the page's canvas and cells against both.
//   raster_reference rgba PERIODS < CELLS   640 x 400 pixels, R G B A, on stdout
//   raster_reference dump < CELLS            the screen dump text
// CELLS: 2,000 code/attribute pairs row by row, then the cursor's row, column and look
// (0 as found, 1 hidden, 2 shown): 4,003 bytes.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "platform/display/font.h"
#include "platform/display/raster.h"
#include "platform/headless/headless_host.h"

int main(int argc, char** argv) {
  using namespace platform;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "rgba" && mode != "dump") {
    std::fprintf(stderr, "usage: raster_reference rgba PERIODS < CELLS | dump < CELLS\n");
    return 2;
  }
  std::vector<unsigned char> in(4003);
  if (std::fread(in.data(), 1, in.size(), stdin) != in.size()) {
    std::fprintf(stderr, "raster_reference: expected 4003 bytes of cells\n");
    return 2;
  }
  ScreenImage image;
  for (std::size_t i = 0; i < image.cells.size(); ++i) image.cells[i] = Cell{in[2 * i], in[2 * i + 1]};
  image.cursor_row = in[4000];
  image.cursor_column = in[4001];
  image.cursor = static_cast<CursorLook>(in[4002]);
  if (mode == "dump") {
    std::fputs(headless::format_screen_dump(image).c_str(), stdout);
    return 0;
  }
  try {
    const display::PcFont font = display::load_pc_font();
    const std::uint64_t periods = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 0;
    std::vector<std::uint32_t> pixels(display::screen_width(8) * display::screen_height);
    display::draw_screen(image, font, display::blink_phase(periods), 8, pixels);
    for (const std::uint32_t argb : pixels) {
      const unsigned char rgba[4] = {static_cast<unsigned char>(argb >> 16), static_cast<unsigned char>(argb >> 8),
                                     static_cast<unsigned char>(argb), static_cast<unsigned char>(argb >> 24)};
      std::fwrite(rgba, 1, 4, stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "raster_reference: %s\n", e.what());
    return 1;
  }
  return 0;
}
