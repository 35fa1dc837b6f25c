/*
 * Draws a run in two passes: add counts events into summary_ and keeps them in events_, then
 * finish replays them through a PianoRollPass built on the complete summary. An SVG goes straight
 * to the output, a PDF piece by piece through the loaded module.
 */
#include "platform/record/plot_file.h"

#include <utility>

#include "common/path_name.h"
#include "platform/record/plot_pdf.h"

namespace platform::record {

PlotFormat plot_format_for(std::string_view name) {
  return common::ends_with_ignoring_case(name, ".pdf") ? PlotFormat::pdf : PlotFormat::svg;
}

PlotWriter::PlotWriter(ByteOutput& out, std::string title, PlotFormat format)
    : out_(out), title_(std::move(title)) {
  if (format == PlotFormat::pdf) {
    pdf_ = &load_module<PdfModule>(pdf_module);
  }
}

void PlotWriter::add(const SoundEvent& event) {
  if (failure_) return;
  summary_.add(event);
  try {
    events_.push_back(event);
  } catch (const ScratchFileError&) {
    failure_ = std::current_exception();
  }
}

void PlotWriter::finish(std::uint64_t end_periods) {
  // A kept failure is thrown before the drawing is begun, so a run with lost events leaves no
  // partial drawing.
  if (failure_) std::rethrow_exception(failure_);
  if (pdf_ == nullptr) {
    PianoRollPass pass(summary_, end_periods, title_, out_);
    events_.for_each([&pass](const SoundEvent& e) { pass.add(e); });
    pass.finish();
    return;
  }
  // The PDF: the drawing's pages, drawn a system at a time as they are laid out, with a
  // look for an ending between two.
  const std::unique_ptr<PdfPages> pages = pdf_->open(out_, title_);
  PianoRollPass pass(summary_, end_periods, title_, [this, &pages](std::string_view svg, bool new_page) {
    pages->draw(svg, new_page);
    if (poll_) poll_();
  });
  events_.for_each([&pass](const SoundEvent& e) { pass.add(e); });
  pass.finish();
  // Comes after the pass's own finish, which may still hand over pieces to draw.
  pages->finish();
}

}  // namespace platform::record
