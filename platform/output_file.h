// Where a headless output goes, and writing it there without harming what its name points
// at. A regular file or a new name is written under a temporary name in its own folder and
// renamed into place together with the run's other files, so they appear whole, all of them
// or none; standard output, a FIFO or a character device is written straight to, since
// renaming onto one would replace it; a folder, socket or block device is refused.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error_text.h"

namespace platform {

enum class OutputKind {
  new_file,          // nothing by that name yet: created
  regular_file,      // replaced whole, keeping its mode
  standard_output,   // the name "-"
  fifo,              // written to; a reader must be there when the run starts
  character_device,  // written to, e.g. /dev/null
};

/// What an output's name leads to, symbolic links followed.
struct OutputPlace {
  std::string name;  // as given, for messages
  OutputKind kind = OutputKind::new_file;
  std::string path;  // the file itself, links followed (empty for standard output)
  // The file's identity; for a new file, its folder's, with `leaf` its name in there.
  dev_t device = 0;
  ino_t inode = 0;
  std::string leaf;
  mode_t mode = 0;  // an existing file's permission bits
  uid_t owner = 0;
  gid_t group = 0;
};

struct FoundPlace {
  std::optional<OutputPlace> place;
  std::string problem;  // one line when the name cannot be used, else empty
};

/// Follows `name` to what it names without creating or opening anything. `streams` allows
/// standard output ("-"), FIFOs and character devices; without it only files are taken.
FoundPlace find_output_place(const std::string& name, bool streams);

/// Whether two places are one file (one name spelt two ways, a hard or symbolic link).
bool same_place(const OutputPlace& a, const OutputPlace& b);

/// One output being written: a temporary file beside its target, or the stream itself.
class OutputFile {
 public:
  /// Creates the temporary file (0666 less the umask for a new file, the old file's mode
  /// for one it replaces) or opens the stream; throws SetupFailed with one line.
  explicit OutputFile(const OutputPlace& place);
  /// Removes the temporary file unless it was put in place.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const OutputPlace& place() const { return place_; }
  bool staged() const { return place_.kind == OutputKind::new_file || place_.kind == OutputKind::regular_file; }
  /// The descriptor written to (a staged file's is seekable).
  int fd() const { return fd_; }
  /// The temporary file's path (empty for a stream).
  const std::string& temporary() const { return temporary_; }

  /// Writes all of `bytes`; throws std::runtime_error with one line. When the reader of a
  /// pipe has gone away, the rest is dropped without a word (that reader chose to stop).
  /// A stream waiting for a slow reader also watches `wake_fd` (e.g. a signal watch's
  /// pipe) and calls `on_wake` when it is readable, which may throw to give up.
  void write_all(std::string_view bytes, int wake_fd = -1,
                 const std::function<void()>& on_wake = {});
  /// Flushes a staged file to the disk (`sync`) and closes it; throws std::runtime_error.
  void close_staged(bool sync);

  [[noreturn]] void fail(const std::string& why) const;

 private:
  friend void commit_outputs(std::span<OutputFile* const> files);
  OutputPlace place_;
  int fd_ = -1;
  std::string temporary_;
};

/// Puts every staged file in place, all of them or, when one cannot be, none: a file put
/// in place before the failure is taken back (the old one returns where the file system
/// can swap two names). Throws std::runtime_error naming the file.
void commit_outputs(std::span<OutputFile* const> files);

}  // namespace platform
