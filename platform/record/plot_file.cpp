#include "platform/record/plot_file.h"

#include <utility>

namespace platform::record {

PlotWriter::PlotWriter(ByteOutput& out, std::string title) : out_(out), title_(std::move(title)) {}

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
  if (failure_) std::rethrow_exception(failure_);
  PianoRollPass pass(summary_, end_periods, title_, out_);
  events_.for_each([&pass](const SoundEvent& e) { pass.add(e); });
  pass.finish();
}

}  // namespace platform::record
