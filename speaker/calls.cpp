#include "speaker/calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/key_script.h"
#include "platform/output_file.h"

namespace speaker {
namespace {

// Lines of a file descriptor as they come. It never blocks for long: a pipe or a terminal
// that has nothing yet is watched a tenth of a second at a time, so that a signal (whose
// handler restarts reads) or a status line is seen to meanwhile.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  /// The next line, without its "\n"; false at the end of the input (or on an error).
  bool next(std::string& line, const std::function<void()>& idle) {
    for (;;) {
      const std::size_t newline = buffer_.find('\n', start_);
      if (newline != std::string::npos) {
        line.assign(buffer_, start_, newline - start_);
        start_ = newline + 1;
        return true;
      }
      if (ended_) {
        if (start_ >= buffer_.size()) return false;
        line.assign(buffer_, start_);
        start_ = buffer_.size();
        return true;
      }
      buffer_.erase(0, start_);
      start_ = 0;
      pollfd ready{fd_, POLLIN, 0};
      const int polled = ::poll(&ready, 1, 100);
      if (polled <= 0) {
        if (polled < 0 && errno != EINTR) return fail(errno);
        idle();
        continue;
      }
      char chunk[1 << 16];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0) {
        ended_ = true;
      } else if (errno != EINTR && errno != EAGAIN) {
        return fail(errno);
      }
    }
  }

  /// The errno of a read that failed, or 0.
  int error() const { return error_; }

 private:
  bool fail(int error) {
    error_ = error;
    ended_ = true;
    return false;
  }

  int fd_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool ended_ = false;
  int error_ = 0;
};

}  // namespace

std::string Calls::check() const {
  if (!line_.has_file || line_.file == "-") return {};
  struct stat info {};
  if (::stat(line_.file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return "--file: " + app::quote_for_message(line_.file) + " is a folder";
  }
  const int fd = ::open(line_.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "--file: cannot read " + app::quote_for_message(line_.file) + ": " + platform::error_text(errno);
  ::close(fd);
  return {};
}

bool Calls::typed() const { return line_.has_file && line_.file == "-" && ::isatty(STDIN_FILENO) == 1; }

bool Calls::rereadable() const {
  if (!line_.has_file) return true;
  if (line_.file == "-") return false;
  struct stat info {};
  return ::stat(line_.file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string Calls::each(const std::function<void(std::string_view, const Origin&)>& play,
                        const std::function<void()>& idle) const {
  for (std::size_t i = 0; i < line_.strings.size(); ++i) {
    play(line_.strings[i], Origin{Origin::Kind::argument, i + 1});
  }
  if (!line_.has_file) return {};
  const bool standard_input = line_.file == "-";
  const int fd = standard_input ? STDIN_FILENO : ::open(line_.file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "--file: cannot read " + app::quote_for_message(line_.file) + ": " + platform::error_text(errno);
  LineReader reader(fd);
  std::string text;
  std::size_t number = 1;
  try {
    for (; reader.next(text, idle); ++number) {
      if (!text.empty() && text.back() == '\r') text.pop_back();
      // Some editors begin a UTF-8 file with a byte-order mark: it is no part of the call.
      if (number == 1 && text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
      if (is_call_line(text)) play(text, Origin{Origin::Kind::line, number});
    }
  } catch (...) {
    if (!standard_input) ::close(fd);
    throw;
  }
  if (!standard_input) ::close(fd);
  if (reader.error() != 0) {
    return "--file: reading " + app::quote_for_message(line_.file) + " failed at line " +
           std::to_string(number) + ": " + platform::error_text(reader.error());
  }
  return {};
}

}  // namespace speaker
