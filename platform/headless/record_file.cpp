#include "platform/headless/record_file.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "platform/host.h"

namespace platform::headless {

namespace {

// Bytes gathered into one write, and written between two polls at the end.
constexpr std::size_t chunk = 1 << 16;

}  // namespace

std::string scratch_failure(const record::ScratchFileError& e) {
  return std::string(e.what()) + ": " + error_text(e.error);
}

RecordFile::RecordFile(OutputFile& file) : file_(file) {
  if (file_.staged()) {
    buffer_.reserve(chunk);
  } else {
    try {
      spool_ = std::make_unique<record::ScratchFile>();
    } catch (const record::ScratchFileError& e) {
      // Before the run, as for any output that cannot be written.
      try {
        file_.fail(scratch_failure(e));
      } catch (const std::runtime_error& named) {
        throw SetupFailed(named.what());
      }
    }
  }
}

void RecordFile::keep_failure(const std::string& why, bool name_it) {
  if (failure_.empty()) {
    failure_ = why;
    // The output's name goes before the reason, as every output's failure says it.
    if (name_it) {
      try {
        file_.fail(why);
      } catch (const std::runtime_error& e) {
        failure_ = e.what();
      }
    }
  }
  buffer_.clear();
  spool_.reset();
}

void RecordFile::flush() {
  if (buffer_.empty() || !failure_.empty()) return;
  try {
    file_.write_all(buffer_);
    written_ += buffer_.size();
    buffer_.clear();
  } catch (const RunStopped&) {
    // The run is to end and nothing of it goes into place. Within the run a tick's
    // observer must not throw: the host's next look ends it. At the end it ends here.
    buffer_.clear();
    if (poll_) throw;
  } catch (const std::runtime_error& e) {
    keep_failure(e.what());
  }
}

void RecordFile::append(std::string_view bytes) {
  if (!failure_.empty()) return;
  if (spool_) {
    try {
      spool_->append(bytes.data(), bytes.size());
    } catch (const record::ScratchFileError& e) {
      keep_failure(scratch_failure(e), true);
    }
  } else {
    buffer_.append(bytes);
    if (buffer_.size() >= chunk) flush();
  }
  since_poll_ += bytes.size();
  if (poll_ && since_poll_ >= chunk) {
    since_poll_ = 0;
    poll_();
  }
}

void RecordFile::overwrite(std::uint64_t offset, std::string_view bytes) {
  if (!failure_.empty()) return;
  if (spool_) {
    try {
      spool_->write_at(offset, bytes.data(), bytes.size());
    } catch (const record::ScratchFileError& e) {
      keep_failure(scratch_failure(e), true);
    }
    return;
  }
  // The part still gathered is written over there, the rest in the file itself.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (offset + i >= written_) buffer_[static_cast<std::size_t>(offset + i - written_)] = bytes[i];
  }
  for (std::size_t done = 0; offset + done < written_ && done < bytes.size();) {
    const std::size_t count =
        std::min<std::uint64_t>(bytes.size() - done, written_ - offset - done);
    const ssize_t n = ::pwrite(file_.fd(), bytes.data() + done, count, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      keep_failure(error_text(n < 0 ? errno : EIO), true);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void RecordFile::finish() {
  flush();
  if (!failure_.empty()) throw std::runtime_error(failure_);
}

void RecordFile::deliver() {
  if (!spool_) return;
  std::vector<char> bytes(chunk);
  for (std::uint64_t at = 0;;) {
    std::size_t got = 0;
    try {
      got = spool_->read_at(at, bytes.data(), bytes.size());
    } catch (const record::ScratchFileError& e) {
      file_.fail(scratch_failure(e));
    }
    if (got == 0) return;
    file_.write_all(std::string_view(bytes.data(), got));
    at += got;
    if (poll_) poll_();
  }
}

}  // namespace platform::headless
