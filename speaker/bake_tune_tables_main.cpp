// Writes the tune writer's fixed tables, made from the music service's rules, as C++ source
// of constant arrays (to the file named, or to standard output): the build compiles them in,
// so that a run starts with them made. The web build, which cannot run a native tool, takes
// the source the native build's tool wrote.
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <span>

#include "speaker/tune_tables.h"

namespace {

using namespace speaker::tune_tables;

template <typename T, typename Write>
void array(std::FILE* out, const char* type, const char* name, std::span<const T> entries, Write write) {
  std::fprintf(out, "constexpr %s %s[] = {", type, name);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::fputs(i % 16 == 0 ? "\n   " : "", out);
    std::fputc(' ', out);
    write(entries[i]);
    std::fputc(',', out);
  }
  std::fputs("\n};\n\n", out);
}

void write_tables(std::FILE* out, const View& t) {
  std::fputs("// Made by bake_tune_tables from the music service's rules; not edited by hand.\n", out);
  std::fputs("#include \"speaker/tune_tables.h\"\n\nnamespace speaker::tune_tables {\nnamespace {\n\n", out);
  auto number = [out](std::uint32_t n) { std::fprintf(out, "%" PRIu32, n); };
  auto word = [out](std::uint64_t w) {
    if (w == 0) {
      std::fputc('0', out);
    } else {
      std::fprintf(out, "0x%" PRIx64, w);
    }
  };
  auto byte = [out](std::uint8_t b) { std::fprintf(out, "%u", unsigned{b}); };
  array(out, "std::uint32_t", "notes", t.notes, number);
  array(out, "std::uint32_t", "units_group", t.units_group, number);
  array(out, "Sounding", "sounding", t.sounding, [out](const Sounding& s) {
    std::fprintf(out, "{%" PRIu32 ", %u, Articulation{%u}}", s.units, unsigned{s.gap},
                 unsigned{static_cast<std::uint8_t>(s.articulation)});
  });
  array(out, "std::uint32_t", "group", t.group, number);
  array(out, "std::uint64_t", "legato_has", t.legato_has, word);
  array(out, "std::uint8_t", "rest_sum", t.rest_sum, byte);
  array(out, "std::uint8_t", "tone_sum", t.tone_sum, byte);
  array(out, "std::uint8_t", "silence_sum", t.silence_sum, byte);
  array(out, "std::uint64_t", "block", t.block, word);
  std::fprintf(out,
               "constexpr View tables{notes, units_group, sounding, group, legato_has, rest_sum, tone_sum,\n"
               "                      silence_sum, block, %u};\n\n"
               "}  // namespace\n\nconst View& baked() { return tables; }\n\n}  // namespace speaker::tune_tables\n",
               unsigned{t.longest});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: bake_tune_tables [OUTPUT.cpp]\n");
    return 2;
  }
  try {
    const Made made = make();
    std::FILE* out = argc == 2 ? std::fopen(argv[1], "w") : stdout;
    if (out == nullptr) {
      std::perror(argv[1]);
      return 1;
    }
    write_tables(out, made.view());
    if (std::fflush(out) != 0 || std::ferror(out) != 0 || (out != stdout && std::fclose(out) != 0)) {
      std::fprintf(stderr, "bake_tune_tables: the tables could not be written\n");
      // Half a file would be taken for the tables by the next build.
      if (out != stdout) std::remove(argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bake_tune_tables: %s\n", e.what());
    return 1;
  }
  return 0;
}
