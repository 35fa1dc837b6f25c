// Where a recorder's bytes go as it writes them: appended in order, and a stretch already
// written may be written over, for a length known only at the end. The headless host
// gives a file of its outputs; tests and pages a string in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::record {

class ByteOutput {
 public:
  virtual void append(std::string_view bytes) = 0;
  /// Writes `bytes` over what was appended at `offset` (it must lie within it).
  virtual void overwrite(std::uint64_t offset, std::string_view bytes) = 0;

 protected:
  ~ByteOutput() = default;
};

/// The bytes kept in a string.
struct StringOutput final : ByteOutput {
  std::string bytes;
  void append(std::string_view more) override { bytes.append(more); }
  void overwrite(std::uint64_t offset, std::string_view over) override {
    bytes.replace(static_cast<std::size_t>(offset), over.size(), over);
  }
};

}  // namespace platform::record
