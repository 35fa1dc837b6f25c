// Writes the PC font the window host would load, as C++ source, for builds that cannot
// read the system's font files at run time (the web page): the same glyphs, so the page
// and the window draw the same pixels.
#include <cstdio>
#include <exception>

#include "platform/display/font.h"

int main() {
  platform::display::PcFont font;
  try {
    font = platform::display::load_pc_font();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bake_font: %s\n", e.what());
    return 1;
  }
  std::printf("// Made by bake_font from %s; not edited by hand.\n", font.sources.c_str());
  std::printf("#include \"platform/web/baked_font.h\"\n\nnamespace platform::web {\n\n");
  std::printf("display::PcFont baked_pc_font() {\n  display::PcFont font;\n  font.glyphs = {{\n");
  for (const auto& glyph : font.glyphs) {
    std::printf("      {{");
    for (std::size_t i = 0; i < glyph.size(); ++i) std::printf("%s0x%02x", i ? ", " : "", glyph[i]);
    std::printf("}},\n");
  }
  std::printf("  }};\n  font.sources = \"%s (baked)\";\n  return font;\n}\n\n}  // namespace platform::web\n",
              font.sources.c_str());
  return 0;
}
