// The PDF of a piano roll: each of its A4 pages, an SVG document of its own, drawn by
// librsvg onto a page of a cairo PDF surface, so the PDF shows exactly what the SVG does.
// librsvg and cairo (with GLib, Pango and fontconfig behind them) live in a module that
// only a run writing a PDF loads.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/module.h"
#include "platform/record/byte_output.h"

namespace platform::record {

/// A PDF being written into a ByteOutput, a piece of a page at a time; each call throws
/// std::runtime_error with one line, or lets through what the output threw.
class PdfPages {
 public:
  virtual ~PdfPages() = default;
  /// Draws `svg`, a document of 210 x 297 mm, onto the page (`new_page`: onto a new one).
  virtual void draw(std::string_view svg, bool new_page) = 0;
  /// Writes the rest of the file.
  virtual void finish() = 0;
};

inline constexpr ModuleName pdf_module{"plot_pdf.so", "music_plot_pdf_module", "the PDF module"};

/// Its `open` starts a PDF titled `title` in `out`.
using PdfModule = ModuleTable<std::unique_ptr<PdfPages>(ByteOutput& out, std::string_view title)>;

}  // namespace platform::record
