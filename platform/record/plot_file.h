// The piano roll of a headless run, written as the run ends from events kept on disk: its
// first pass counts them as they come and puts them aside (past the first few thousand in
// an unnamed temporary file), from which the second pass reads them back. A run of any
// length is drawn in the memory of a few systems.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "platform/record/byte_output.h"
#include "platform/record/piano_roll.h"
#include "platform/record/scratch_file.h"
#include "platform/record/sound_events.h"

namespace platform::record {

class PlotWriter final : public SoundEventSink {
 public:
  /// The drawing is titled `title`.
  PlotWriter(ByteOutput& out, std::string title);

  /// A temporary file that fails is kept for finish to throw; the run goes on.
  void add(const SoundEvent& event) override;
  /// The run of `end_periods` is over: writes the SVG. Throws ScratchFileError when the
  /// temporary file failed.
  void finish(std::uint64_t end_periods) override;

 private:
  ByteOutput& out_;
  std::string title_;
  PianoRollSummary summary_;
  ScratchRecords<SoundEvent> events_;
  std::exception_ptr failure_;
};

}  // namespace platform::record
