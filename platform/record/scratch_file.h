// What a recorder puts aside to read back later (a second pass, or events held until
// something later decides how to write them): an unnamed temporary file rather than
// memory, so however long the run its memory stays flat. The first records stay in
// memory, so a short run never touches the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace platform::record {

/// What failed with a temporary file: "temporary file: cannot write", and the errno, for
/// the caller to put in its own words.
class ScratchFileError : public std::runtime_error {
 public:
  ScratchFileError(const std::string& doing, int error)
      : std::runtime_error("temporary file: cannot " + doing), error(error) {}
  int error;
};

/// An unnamed file in $TMPDIR (else /tmp), gone when closed, and where the file system
/// allows it (O_TMPFILE) never seen under any name, so nothing stays even after SIGKILL.
/// Errors throw ScratchFileError.
class ScratchFile {
 public:
  ScratchFile();
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  void append(const void* bytes, std::size_t count);
  /// Writes `count` bytes over what was appended at `offset`.
  void write_at(std::uint64_t offset, const void* bytes, std::size_t count);
  /// Reads up to `count` bytes at `offset` (what was appended, buffered or not); returns
  /// how many there were.
  std::size_t read_at(std::uint64_t offset, void* bytes, std::size_t count);
  std::uint64_t size() const { return written_ + buffer_.size(); }
  /// Forgets everything appended.
  void clear();

 private:
  void flush();
  int fd_ = -1;
  std::uint64_t written_ = 0;  // bytes in the file itself
  std::vector<char> buffer_;
};

/// Records of a trivially copyable `T`, appended and then read back in order, as often as
/// needed: the first `in_memory` in memory, the rest in a ScratchFile made when needed.
template <class T>
class ScratchRecords {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit ScratchRecords(std::size_t in_memory = 4096) : in_memory_(in_memory) {}

  void push_back(const T& record) {
    if (held_.size() < in_memory_) {
      held_.push_back(record);
      return;
    }
    if (!file_) file_ = std::make_unique<ScratchFile>();
    file_->append(&record, sizeof record);
  }

  std::uint64_t size() const {
    return held_.size() + (file_ ? file_->size() / sizeof(T) : 0);
  }

  /// Calls `each(const T&)` for every record, in the order they came.
  template <class F>
  void for_each(F&& each) {
    for (const T& record : held_) each(record);
    if (!file_) return;
    ScratchFile& file = *file_;
    constexpr std::size_t batch = 4096;
    std::vector<T> records(batch);
    for (std::uint64_t at = 0;;) {
      const std::size_t got = file.read_at(at, records.data(), batch * sizeof(T));
      for (std::size_t i = 0; i < got / sizeof(T); ++i) each(records[i]);
      if (got < batch * sizeof(T)) break;
      at += got;
    }
  }

  void clear() {
    held_.clear();
    file_.reset();
  }

 private:
  std::size_t in_memory_;
  std::vector<T> held_;
  std::unique_ptr<ScratchFile> file_;  // made with the first record past memory
};

}  // namespace platform::record
