// The piano roll of a headless run, written as the run ends from events kept on disk: its
// first pass counts them as they come and puts them aside (past the first few thousand in
// an unnamed temporary file), from which the second pass reads them back. A run of any
// length is drawn in the memory of a few systems.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/record/byte_output.h"
#include "platform/record/piano_roll.h"
#include "platform/record/plot_pdf.h"
#include "platform/record/scratch_file.h"
#include "platform/record/sound_events.h"

namespace platform::record {

/// What a plot is written as: one SVG document, or a PDF of its A4 pages.
enum class PlotFormat : std::uint8_t { svg, pdf };

/// The format an output's name asks for: .pdf (in any case) a PDF, else SVG.
PlotFormat plot_format_for(std::string_view name);

class PlotWriter final : public SoundEventSink {
 public:
  /// The drawing is titled `title`. A PDF's module is loaded here, before the run: throws
  /// SetupFailed with one line when it cannot be.
  PlotWriter(ByteOutput& out, std::string title, PlotFormat format = PlotFormat::svg);

  /// A temporary file that fails is kept for finish to throw; the run goes on.
  void add(const SoundEvent& event) override;
  /// The run of `end_periods` is over: writes the drawing. Throws ScratchFileError when the
  /// temporary file failed, std::runtime_error with one line when a PDF cannot be made.
  void finish(std::uint64_t end_periods) override;

  /// Called between the pieces of a PDF's pages (an SVG polls through its output's
  /// writes): `poll` may throw to end the writing there.
  void poll_with(std::function<void()> poll) { poll_ = std::move(poll); }

 private:
  ByteOutput& out_;
  std::string title_;
  const PdfModule* pdf_ = nullptr;  // a PDF's module, else SVG
  std::function<void()> poll_;
  PianoRollSummary summary_;
  ScratchRecords<SoundEvent> events_;
  std::exception_ptr failure_;
};

}  // namespace platform::record
