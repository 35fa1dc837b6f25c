// Writes the band-limited step's rows for 48 kHz and up, as floats in this machine's order,
// to FILE: the build takes them into the synthesis library (baked_step.cpp).
//   bake_step FILE
#include <cstdio>
#include <string>
#include <vector>

#include "platform/audio/band_limited_step.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bake_step FILE\n");
    return 2;
  }
  const std::vector<float> rows = platform::audio::BandLimitedStep::compute_rows(48'000);
  // Written whole under another name first, so that a failed run leaves no short table.
  const std::string part = std::string(argv[1]) + ".part";
  std::FILE* out = std::fopen(part.c_str(), "wb");
  if (out == nullptr || std::fwrite(rows.data(), sizeof(float), rows.size(), out) != rows.size() ||
      std::fclose(out) != 0 || std::rename(part.c_str(), argv[1]) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
