#include "speaker/calls.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/record/midi_reader.h"
#include "speaker/midi_import.h"
#include "speaker/read_ahead.h"

#include "common/quote.h"
#include "platform/output_file.h"
#include "services/values.h"

namespace speaker {
namespace {

// Bytes asked for in one read: a stretch of input between two looks at the signals.
constexpr std::size_t chunk_bytes = 1 << 16;

// Lines of a file descriptor as they come. A pipe or a terminal that has nothing yet is
// waited for in poll, together with the host's signal pipe, and never longer than a tenth
// of a second, so that a status line can be redrawn meanwhile.
class LineReader {
 public:
  LineReader(int fd, platform::Host& host) : fd_(fd), host_(host) {}

  enum class Got : std::uint8_t { line, too_long, end };

  /// The next line, without its line end ("\n" or "\r\n"); `end` at the end of the input
  /// or on an error; `too_long` as soon as the line is known to be longer than a text can
  /// be, with nothing more of it read.
  Got next(std::string& line, const std::function<void()>& idle) {
    for (;;) {
      const std::size_t newline = buffer_.find('\n', start_);
      if (newline != std::string::npos) {
        line.assign(buffer_, start_, newline - start_);
        start_ = newline + 1;
        return checked(line);
      }
      if (ended_) {
        if (start_ >= buffer_.size()) return Got::end;
        line.assign(buffer_, start_);
        start_ = buffer_.size();
        return checked(line);
      }
      buffer_.erase(0, start_);
      start_ = 0;
      // A longest text and its "\r", and still no line end: no call can be made of it.
      if (buffer_.size() > services::longest_text + 1) return Got::too_long;
      pollfd ready[2] = {{fd_, POLLIN, 0}, {host_.ending_fd(), POLLIN, 0}};
      const int polled = ::poll(ready, ready[1].fd >= 0 ? 2 : 1, 100);
      host_.check_ending();
      if (polled < 0 && errno != EINTR) {
        fail(errno);
        continue;
      }
      if (polled <= 0 || ready[0].revents == 0) {
        idle();
        continue;
      }
      char chunk[chunk_bytes];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0) {
        ended_ = true;
      } else if (errno != EINTR && errno != EAGAIN) {
        fail(errno);
      }
    }
  }

  /// The errno of a read that failed, or 0.
  int error() const { return error_; }

 private:
  static Got checked(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line.size() > services::longest_text ? Got::too_long : Got::line;
  }

  void fail(int error) {
    error_ = error;
    ended_ = true;
  }

  int fd_;
  platform::Host& host_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool ended_ = false;
  int error_ = 0;
};

std::string cannot_read(const std::string& name, int error) {
  return "--file: cannot read " + common::quote_for_message(name) + ": " + platform::error_text(error);
}

}  // namespace

namespace {

std::string import_problem(const std::string& name, const std::string& what) {
  return "--import: " + common::quote_for_message(name) + ": " + what;
}

// The processors this process may run on (taskset, a container's share of them).
int processors_to_run_on() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// Whether a thread of its own may read the file. Under a limit on the address space or the
// data (ulimit -v, -d) a second thread's stack (8 MB) and its allocator's arena (64 MB
// reserved) may not fit where the run alone does: a limit that lets the thread start could
// then fail the run half-way for want of memory, so under one the file is read on this thread.
bool reading_ahead_fits() {
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return false;
  }
  return true;
}

}  // namespace

std::string Calls::open_import(std::function<void()> poll) {
  const std::string& name = line_.import_file;
  fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return import_problem(name, "cannot read it: " + platform::error_text(errno));
  own_fd_ = true;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return import_problem(name, "cannot read it: " + platform::error_text(errno));
  // Read twice (to count what the voice keeps and then to play it), or once.
  if (!S_ISREG(info.st_mode)) return import_problem(name, S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
  // The reader goes by the file's size: one that says 0 but reads on would be called empty.
  if (info.st_size == 0) {
    unsigned char probe = 0;
    if (::pread(fd_, &probe, 1, 0) == 1) {
      return import_problem(name, "its size reads as 0 bytes, yet it holds some (as files of /proc do): "
                                  "copy it to a file first");
    }
  }
  try {
    platform::record::FileSource source(fd_);
    const platform::record::MidiReader reader(source, std::move(poll));
    // A track the file does not have is known from its header: said before the run.
    if (const std::string problem = options_problem(line_.import_options, reader.header()); !problem.empty()) {
      return import_problem(name, problem);
    }
  } catch (const platform::RunStopped&) {
    throw;
  } catch (const std::system_error& e) {
    return import_problem(name, "cannot read it: " + platform::error_text(e.code().value()));
  } catch (const std::runtime_error& e) {
    return import_problem(name, e.what());
  }
  return {};
}

std::string Calls::import_each(const std::function<void(std::string_view, const Origin&)>& play,
                               platform::Host& host) const {
  const std::string& name = line_.import_file;
  try {
    platform::record::FileSource source(fd_);
    std::size_t number = 0;
    const auto take_line = [&](std::string_view text) {
      ++number;
      if (import_line_) import_line_(text);
      if (is_call_line(text)) play(text, Origin{Origin::Kind::line, number});
    };
    if (one_pass_ && processors_to_run_on() > 1 && reading_ahead_fits()) {
      // Read and written on a thread of their own while the lines before play: the run
      // then takes the playing's time alone. On one processor the two would only take
      // turns (and each push the other's memory out of its caches): on this thread then,
      // as without a second thread to be had.
      std::unique_ptr<ReadAhead> ahead;
      try {
        ahead = std::make_unique<ReadAhead>([&](ReadAhead::Maker& maker) {
          MidiImport import(source, name, line_.import_options, [&maker] { maker.check(); });
          std::function<void(std::span<const PlannedNote>)> to_notes;
          if (import_notes_) to_notes = [&maker](std::span<const PlannedNote> notes) { maker.notes(notes); };
          import.write([&maker](std::string_view text) { maker.text(text); }, to_notes);
        });
      } catch (const std::system_error&) {
        // No thread to be had (a limit on them): the file is read on this one.
      }
      if (ahead) {
        ahead->each(host.ending_fd(), [&host] { host.check_ending(); }, take_line, import_notes_);
        return {};
      }
    }
    MidiImport import(source, name, line_.import_options, [&host] { host.check_ending(); });
    if (!one_pass_) {
      import.survey();
      if (import_length_) import_length_(import.counts().length_ticks * platform::playback_tick_periods);
    }
    import.write(take_line, import_notes_);
  } catch (const std::system_error& e) {
    throw ImportFailed(import_problem(name, "cannot read it: " + platform::error_text(e.code().value())));
  } catch (const platform::record::MidiFileError& e) {
    throw ImportFailed(import_problem(name, e.what()));
  } catch (const NothingToImport& e) {
    throw ImportFailed(import_problem(name, e.what()));
  }
  return {};
}

Calls::~Calls() {
  if (own_fd_) ::close(fd_);
}

std::string Calls::open() {
  if (!line_.has_file) return {};
  if (line_.file == "-") {
    // Closed (speaker <&-): any descriptor opened from now on would stand in its place.
    if (::fcntl(STDIN_FILENO, F_GETFD) < 0) {
      return (line_.file_option == "-" ? "-" : "--file=-") + std::string(": standard input is closed");
    }
    fd_ = STDIN_FILENO;
    return {};
  }
  // Non-blocking, so that a FIFO is not waited for here, deaf to signals; reading waits
  // for its writer in poll.
  fd_ = ::open(line_.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return cannot_read(line_.file, errno);
  own_fd_ = true;
  struct stat info {};
  if (::fstat(fd_, &info) == 0 && S_ISDIR(info.st_mode)) {
    return "--file: " + common::quote_for_message(line_.file) + " is a folder";
  }
  return {};
}

bool Calls::typed() const { return !line_.has_import && line_.has_file && line_.file == "-" && ::isatty(STDIN_FILENO) == 1; }

bool Calls::rereadable() const {
  if (line_.has_import || !line_.has_file) return true;
  if (line_.file == "-") return false;
  struct stat info {};
  return ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
}

std::string Calls::each(const std::function<void(std::string_view, const Origin&)>& play,
                        platform::Host& host, const std::function<void()>& idle) const {
  if (line_.has_import) return import_each(play, host);
  for (std::size_t i = 0; i < line_.strings.size(); ++i) {
    play(line_.strings[i], Origin{Origin::Kind::argument, i + 1});
  }
  if (!line_.has_file) return {};
  // A regular file is read from its start each time through.
  if (rereadable() && ::lseek(fd_, 0, SEEK_SET) < 0) return cannot_read(line_.file, errno);
  LineReader reader(fd_, host);
  std::string text;
  std::size_t number = 1;
  for (;; ++number) {
    const LineReader::Got got = reader.next(text, idle);
    if (got == LineReader::Got::end) break;
    // Not held, so never played: the runtime's own failure, from here.
    if (got == LineReader::Got::too_long) {
      throw Failed(too_long_failure(Origin{Origin::Kind::line, number}));
    }
    // Some editors begin a UTF-8 file with a byte-order mark: it is no part of the call.
    if (number == 1 && text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    if (is_call_line(text)) play(text, Origin{Origin::Kind::line, number});
  }
  if (reader.error() != 0) {
    const std::string what = line_.file == "-" ? "standard input" : common::quote_for_message(line_.file);
    return (line_.file_option == "-" ? "-" : "--file") + (": reading " + what) + " failed at line " +
           std::to_string(number) + ": " + platform::error_text(reader.error());
  }
  return {};
}

}  // namespace speaker
