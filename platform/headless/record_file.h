// A recorder's bytes on their way into one of the run's outputs, as the run goes: straight
// into the output's temporary file when it is one, and for a stream (standard output, a
// FIFO, a device), which cannot be taken back should the run fail, into an unnamed
// temporary file sent on once the run has done well. Either way memory stays flat.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/output_file.h"
#include "platform/record/byte_output.h"
#include "platform/record/scratch_file.h"

namespace platform::headless {

/// A temporary file's failure in our words: "temporary file: cannot write: no space left
/// on device".
std::string scratch_failure(const record::ScratchFileError& e);

class RecordFile final : public record::ByteOutput {
 public:
  explicit RecordFile(OutputFile& file);

  /// A failure is kept for finish(), and what comes after it dropped: the run goes on.
  void append(std::string_view bytes) override;
  void overwrite(std::uint64_t offset, std::string_view bytes) override;

  /// Called every so many bytes from now on: the end of a run writes at full speed, and
  /// `poll` may throw to end it there.
  void poll_with(std::function<void()> poll) { poll_ = std::move(poll); }
  /// Writes what is still gathered; throws std::runtime_error naming the output when
  /// anything failed.
  void finish();
  /// A stream's bytes, sent from the temporary file, waiting for room (and giving way to
  /// the run's ending) as OutputFile::write_all does.
  void deliver();

  OutputFile& file() { return file_; }

 private:
  void flush();
  void keep_failure(const std::string& why, bool name_it = false);

  OutputFile& file_;
  std::unique_ptr<record::ScratchFile> spool_;  // a stream's
  std::string buffer_;                         // a file's bytes not yet written
  std::uint64_t written_ = 0;                  // a file's bytes written
  std::uint64_t since_poll_ = 0;
  std::function<void()> poll_;
  std::string failure_;
};

}  // namespace platform::headless
