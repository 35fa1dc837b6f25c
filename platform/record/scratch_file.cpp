/*
 * Keeps appended bytes in two parts: offsets below written_ lie in the file, those from there up
 * to size() in buffer_. Small appends gather in the buffer until flush moves them to the file, and
 * a read flushes first, so that it need look only there. Overwrites and reads use pwrite and
 * pread, which leave alone the file position that appends write from.
 */
#include "platform/record/scratch_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "common/write_all.h"

namespace platform::record {

namespace {

// Appends gathered into writes of this size.
constexpr std::size_t buffer_bytes = 1 << 16;

[[noreturn]] void fail(const std::string& what, int error) { throw ScratchFileError(what, error); }

}  // namespace

ScratchFile::ScratchFile() {
  const char* env = std::getenv("TMPDIR");
  const std::string folder = env != nullptr && *env != '\0' ? env : "/tmp";
#ifdef O_TMPFILE
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
#endif
  // Also reached where O_TMPFILE is not defined, as fd_ is then still -1.
  if (fd_ < 0) {
    // A file system without unnamed files: a name for as long as it takes to remove it.
    std::string name = folder + "/.speaker-scratch.XXXXXX";
    // mkostemp fills in the X's in place, so name then holds the path to unlink.
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) fail("make one in " + folder, errno);
    ::unlink(name.c_str());
  }
  buffer_.reserve(buffer_bytes);
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

void ScratchFile::flush() {
  if (buffer_.empty()) return;
  const common::Written w =
      common::write_all(fd_, std::string_view(buffer_.data(), buffer_.size()));
  if (!w.ok()) fail("write", w.error);
  written_ += buffer_.size();
  buffer_.clear();
}

void ScratchFile::append(const void* bytes, std::size_t count) {
  const char* from = static_cast<const char*>(bytes);
  if (buffer_.size() + count > buffer_bytes) flush();
  // A piece this large skips the buffer. Any bytes waiting there have just been flushed, since
  // together they pass the limit, so the order holds.
  if (count >= buffer_bytes) {
    const common::Written w = common::write_all(fd_, std::string_view(from, count));
    if (!w.ok()) fail("write", w.error);
    written_ += count;
    return;
  }
  buffer_.insert(buffer_.end(), from, from + count);
}

// The range must lie within size(). With 100 bytes written and 50 buffered, 20 bytes at offset 90
// split into 10 for the file and 10 for buffer_[0] to buffer_[9].
void ScratchFile::write_at(std::uint64_t offset, const void* bytes, std::size_t count) {
  const char* from = static_cast<const char*>(bytes);
  // The part in the file is written there, the rest over the buffer.
  const std::size_t in_file =
      offset < written_ ? static_cast<std::size_t>(std::min<std::uint64_t>(count, written_ - offset)) : 0;
  for (std::size_t i = in_file; i < count; ++i) {
    buffer_[static_cast<std::size_t>(offset + i - written_)] = from[i];
  }
  for (std::size_t done = 0; done < in_file;) {
    const ssize_t n = ::pwrite(fd_, from + done, in_file - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // A write of nothing sets no errno, so it is reported as EIO rather than tried forever.
    if (n <= 0) fail("write", n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
}

std::size_t ScratchFile::read_at(std::uint64_t offset, void* bytes, std::size_t count) {
  flush();
  char* to = static_cast<char*>(bytes);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd_, to + got, count - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("read", errno);
    // The end of the file gives a short count, by which ScratchRecords::for_each knows it is done.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void ScratchFile::clear() {
  buffer_.clear();
  if (written_ != 0 && ::ftruncate(fd_, 0) != 0) fail("empty", errno);
  written_ = 0;
}

}  // namespace platform::record
