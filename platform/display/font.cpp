/*
 * Builds the 256-glyph PC font from font files on disk. load_pc_font unpacks each candidate
 * console font with read_gzip_file, has parse_psf turn it into a map keyed by Unicode code point,
 * and keeps the one that missing_code_points finds most complete. Only the code points still
 * missing are then looked up in the Unifont file, and assemble_pc_font puts both maps in code page
 * order. The parsers throw std::runtime_error on bad PSF data; load_pc_font catches that per
 * candidate, while its own errors reach the caller.
 */
#include "platform/display/font.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "common/utf8.h"
#include "platform/cp437.h"

namespace platform::display {
namespace {

constexpr unsigned char psf1_magic[2] = {0x36, 0x04};
constexpr unsigned char psf2_magic[4] = {0x72, 0xb5, 0x4a, 0x86};
constexpr unsigned psf1_mode_512 = 0x01;
// Either bit is taken to mean that a Unicode table follows the glyphs.
constexpr unsigned psf1_mode_table = 0x02 | 0x04;
constexpr std::uint32_t psf2_has_table = 0x01;

std::uint32_t read_le32(std::string_view bytes, std::size_t at) {
  if (at + 4 > bytes.size()) throw std::runtime_error("truncated PSF header");
  std::uint32_t value = 0;
  // Going from the last byte down leaves the first one lowest: 20 00 00 00 gives 32. The cast
  // stops bytes of 0x80 and up from being sign-extended over the others.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Copies 16 bytes with no range check: callers first make sure that the whole glyph area lies
// within `bytes`.
Glyph glyph_at(std::string_view bytes, std::size_t at) {
  Glyph glyph{};
  std::memcpy(glyph.data(), bytes.data() + at, glyph_height);
  return glyph;
}

// Decodes one UTF-8 sequence at `pos` (advancing it); nothing for a malformed one.
std::optional<char32_t> next_utf8(std::string_view s, std::size_t& pos) {
  // `pos` must not be past the end, or substr throws std::out_of_range; parse_psf2 checks this
  // before each call.
  const common::Utf8Char read = common::read_utf8(s.substr(pos));
  pos += read.length;
  if (read.kind != common::Utf8Char::Kind::character) return std::nullopt;
  return read.value;
}

GlyphsByCodePoint parse_psf1(std::string_view bytes) {
  if (bytes.size() < 4) throw std::runtime_error("truncated PSF header");
  const unsigned mode = static_cast<unsigned char>(bytes[2]);
  const unsigned height = static_cast<unsigned char>(bytes[3]);
  if (height != glyph_height) throw std::runtime_error("not an 8x16 font");
  if ((mode & psf1_mode_table) == 0) throw std::runtime_error("PSF font without Unicode table");
  const std::size_t count = (mode & psf1_mode_512) ? 512 : 256;
  // The table starts right after the glyphs: at 4 + 256 * 16 = 4100, or at 8196 with 512 glyphs.
  std::size_t pos = 4 + count * height;
  if (pos > bytes.size()) throw std::runtime_error("truncated PSF glyphs");
  GlyphsByCodePoint glyphs;
  // The table has one list per glyph, in glyph order, each ended by 0xFFFF. A glyph with several
  // code points is stored under each, and one with an empty list is dropped.
  for (std::size_t g = 0; g < count; ++g) {
    bool sequences = false;  // after 0xFFFE come combining sequences, not single code points
    for (;;) {
      if (pos + 2 > bytes.size()) throw std::runtime_error("truncated PSF Unicode table");
      const unsigned u = static_cast<unsigned char>(bytes[pos]) |
                         static_cast<unsigned char>(bytes[pos + 1]) << 8;
      pos += 2;
      if (u == 0xFFFF) break;
      if (u == 0xFFFE) { sequences = true; continue; }
      // emplace keeps the first glyph when a code point is listed twice. Values after 0xFFFE are
      // still read, to reach the end of the list, but not stored.
      if (!sequences) glyphs.emplace(static_cast<char32_t>(u), glyph_at(bytes, 4 + g * height));
    }
  }
  return glyphs;
}

GlyphsByCodePoint parse_psf2(std::string_view bytes) {
  // These reads end at byte 32, the least size parse_psf lets through, so none of them finds the
  // header truncated.
  const std::uint32_t header_size = read_le32(bytes, 8);
  const std::uint32_t flags = read_le32(bytes, 12);
  const std::uint32_t count = read_le32(bytes, 16);
  const std::uint32_t glyph_bytes = read_le32(bytes, 20);
  const std::uint32_t height = read_le32(bytes, 24);
  const std::uint32_t width = read_le32(bytes, 28);
  if (width != glyph_width || height != glyph_height || glyph_bytes != glyph_height)
    throw std::runtime_error("not an 8x16 font");
  if ((flags & psf2_has_table) == 0) throw std::runtime_error("PSF font without Unicode table");
  // The header gives its own size, so glyphs are found from there: a 32-byte header and two glyphs
  // put the table at 64.
  std::size_t pos = header_size + static_cast<std::size_t>(count) * glyph_bytes;
  if (count > 65536 || pos > bytes.size()) throw std::runtime_error("truncated PSF glyphs");
  GlyphsByCodePoint glyphs;
  for (std::uint32_t g = 0; g < count; ++g) {
    bool sequences = false;
    for (;;) {
      if (pos >= bytes.size()) throw std::runtime_error("truncated PSF Unicode table");
      const auto byte = static_cast<unsigned char>(bytes[pos]);
      // 0xFF and 0xFE never occur in UTF-8, so they can serve as markers, but they must be tested
      // before decoding, which would reject them as malformed.
      if (byte == 0xFF) { ++pos; break; }
      if (byte == 0xFE) { ++pos; sequences = true; continue; }
      const std::optional<char32_t> c = next_utf8(bytes, pos);
      if (!c) throw std::runtime_error("bad UTF-8 in PSF Unicode table");
      if (!sequences) glyphs.emplace(*c, glyph_at(bytes, header_size + g * glyph_bytes));
    }
  }
  return glyphs;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

GlyphsByCodePoint parse_psf(std::string_view bytes) {
  if (bytes.size() >= 2 && std::memcmp(bytes.data(), psf1_magic, 2) == 0) return parse_psf1(bytes);
  if (bytes.size() >= 32 && std::memcmp(bytes.data(), psf2_magic, 4) == 0) return parse_psf2(bytes);
  throw std::runtime_error("not a PSF font");
}

GlyphsByCodePoint parse_unifont_hex(std::istream& in, const std::set<char32_t>& wanted) {
  GlyphsByCodePoint glyphs;
  std::string line;
  // Stops early once every wanted glyph is found, as the file can be far longer than the few lines
  // needed.
  while (std::getline(in, line) && glyphs.size() < wanted.size()) {
    const std::size_t colon = line.find(':');
    // Six hex digits are 24 bits, so `code` can't overflow.
    if (colon == std::string::npos || colon == 0 || colon > 6) continue;
    char32_t code = 0;
    bool ok = true;
    for (std::size_t i = 0; i < colon && ok; ++i) {
      const int d = hex_digit(line[i]);
      ok = d >= 0;
      // After a bad digit `code` is meaningless, but `ok` is then false and the line is skipped
      // below.
      code = code << 4 | static_cast<char32_t>(d);
    }
    if (!ok || !wanted.contains(code)) continue;
    const std::string_view bits = std::string_view(line).substr(colon + 1);
    if (bits.size() != 2 * glyph_height) continue;  // a double-width glyph, or malformed
    Glyph glyph{};
    for (int row = 0; row < glyph_height && ok; ++row) {
      const int high = hex_digit(bits[2 * row]);
      const int low = hex_digit(bits[2 * row + 1]);
      ok = high >= 0 && low >= 0;
      // Two digits make one row, the left four pixels first: "F0" gives 0xF0, the left half lit.
      glyph[row] = static_cast<std::uint8_t>(high << 4 | low);
    }
    if (ok) glyphs.emplace(code, glyph);
  }
  return glyphs;
}

std::string read_gzip_file(const std::string& path) {
  // gzread reads a plain file unchanged, so one reader serves both.
  const std::unique_ptr<gzFile_s, int (*)(gzFile)> file(gzopen(path.c_str(), "rb"), gzclose);
  if (!file) throw std::runtime_error("cannot open " + path);
  std::string contents;
  char buffer[16384];
  for (;;) {
    const int n = gzread(file.get(), buffer, sizeof buffer);
    if (n < 0) throw std::runtime_error("cannot read " + path);
    if (n == 0) break;
    contents.append(buffer, static_cast<std::size_t>(n));
    // Caps the unpacked size at 64 MiB, since a small compressed file can expand enormously. The
    // check follows the append, so the string may pass the cap by up to one buffer before the
    // throw.
    if (contents.size() > (std::size_t{64} << 20)) throw std::runtime_error(path + " is too large");
  }
  return contents;
}

// Serves twice in load_pc_font: its size ranks the console fonts, and its contents tell
// parse_unifont_hex what to look for.
std::set<char32_t> missing_code_points(const GlyphsByCodePoint& glyphs) {
  std::set<char32_t> missing;
  for (int code = 1; code < 256; ++code) {
    const char32_t c = cp437_to_unicode(static_cast<std::uint8_t>(code));
    if (!glyphs.contains(c)) missing.insert(c);
  }
  return missing;
}

PcFont assemble_pc_font(const GlyphsByCodePoint& primary, const GlyphsByCodePoint& fallback) {
  PcFont font;
  std::string lacking;
  for (int code = 1; code < 256; ++code) {
    const char32_t c = cp437_to_unicode(static_cast<std::uint8_t>(code));
    if (auto it = primary.find(c); it != primary.end()) {
      font.glyphs[code] = it->second;
    } else if (auto fit = fallback.find(c); fit != fallback.end()) {
      font.glyphs[code] = fit->second;
    } else {
      // Collects all the failing codes before throwing, so one message names them all, as in "1
      // 221".
      lacking += (lacking.empty() ? "" : " ") + std::to_string(code);
    }
  }
  if (!lacking.empty()) throw std::runtime_error("no glyph for the PC characters " + lacking);
  return font;
}

PcFont load_pc_font(const FontPlaces& places) {
  namespace fs = std::filesystem;
  // Candidates: the plain VGA 8x16 console fonts (not the Terminus ones, which look nothing
  // like the PC), Uni2 first: it is the one drawn after the PC's own character set.
  std::vector<fs::path> candidates;
  std::error_code error;
  // With `error` passed, a directory that can't be opened gives an empty range instead of an
  // exception, and the search ends in the "no VGA16 console font" message below.
  for (const auto& entry : fs::directory_iterator(places.console_font_dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with("-VGA16.psf.gz") && name.find("Terminus") == std::string::npos)
      candidates.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the choice between equally complete fonts
  // repeatable.
  std::sort(candidates.begin(), candidates.end());
  const auto preferred =
      std::find(candidates.begin(), candidates.end(), fs::path(places.console_font_dir) / "Uni2-VGA16.psf.gz");
  // Moves the preferred font to the front and keeps the rest in order: A, B, Uni2, Z becomes Uni2,
  // A, B, Z.
  if (preferred != candidates.end()) std::rotate(candidates.begin(), preferred, preferred + 1);

  GlyphsByCodePoint best;
  std::string best_name;
  std::size_t best_missing = SIZE_MAX;
  for (const fs::path& path : candidates) {
    GlyphsByCodePoint glyphs;
    try {
      glyphs = parse_psf(read_gzip_file(path.string()));
    } catch (const std::runtime_error&) {
      continue;  // a damaged or unusual font: try the next
    }
    const std::size_t missing = missing_code_points(glyphs).size();
    // Strictly fewer, so the earlier font wins a tie. Starting from SIZE_MAX, the first font that
    // parses is always taken, so an empty best_name means that none did.
    if (missing < best_missing) {
      best = std::move(glyphs);
      best_name = path.string();
      best_missing = missing;
    }
    // Reached only if Uni2 parsed; as it comes first, no other font is then read. If it was
    // damaged, the `continue` above skips this and the others compete.
    if (path.filename() == "Uni2-VGA16.psf.gz") break;
  }
  if (best_name.empty())
    throw std::runtime_error("no VGA16 console font in " + places.console_font_dir +
                             " (package console-setup-linux)");

  GlyphsByCodePoint fallback;
  std::string sources = best_name;
  const std::set<char32_t> missing = missing_code_points(best);
  // A console font that covers everything needs no Unifont, so its absence is an error only here.
  if (!missing.empty()) {
    std::ifstream hex(places.unifont_hex);
    if (!hex)
      throw std::runtime_error("no " + places.unifont_hex + " to complete the PC font (package unifont)");
    fallback = parse_unifont_hex(hex, missing);
    sources += " + " + places.unifont_hex;
  }
  // Throws if Unifont lacks a needed glyph too, so a font that is returned has all of codes 1 to
  // 255.
  PcFont font = assemble_pc_font(best, fallback);
  font.sources = sources;
  return font;
}

}  // namespace platform::display
