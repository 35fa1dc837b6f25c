// Where a headless output goes, and writing it there without harming what its name points
// at. A regular file or a new name is written into an unnamed file in its own folder
// (O_TMPFILE) and linked into place together with the run's other files, so they appear
// whole, all of them or none, and nothing stays behind however the process ends, SIGKILL
// included; only where the file system has no unnamed files is a hidden temporary name
// used and renamed instead. Standard output, a FIFO or a character device is written
// straight to, since renaming onto one would replace it; a folder, socket or block device
// is refused. Every write gives way to an ending signal within a block of output.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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

/// Whether a file can be made where `place` asks for one (for a new or replaced file: an
/// unnamed file opened in its folder and closed at once, so nothing is left even if the
/// process dies meanwhile); one line saying why not, else empty. Streams are not opened:
/// a FIFO's reader is looked for when the run opens it. For the check before a run, so a
/// folder that takes no files (/proc, /sys, a read-only mount) is refused as a usage error.
std::string creation_problem(const OutputPlace& place);

/// How an output hears that the run is to end. `check` throws (RunStopped) when it is,
/// and takes whatever made `fd` readable; `fd` is readable when the run may be to end (a
/// signal watch's pipe), so a wait for a slow reader wakes for it. Either may be missing.
struct OutputEnding {
  int fd = -1;
  std::function<void()> check;
};

/// Output is written in blocks of at most this many bytes, the ending asked before each:
/// at disk speed a block takes well under a millisecond.
inline constexpr std::size_t output_block = 64 * 1024;

/// How a new or replaced file is staged until it is put in place.
enum class Staging {
  unnamed,  // an unnamed file where the file system has them, else a hidden name
  named,    // always a hidden name beside the target (the path for file systems without)
};

/// One output being written: a file staged beside its target, or the stream itself.
class OutputFile {
 public:
  /// Creates the staged file (0666 less the umask for a new file, the old file's mode
  /// for one it replaces) or opens the stream; throws SetupFailed with one line.
  explicit OutputFile(const OutputPlace& place, OutputEnding ending = {},
                      Staging staging = Staging::unnamed);
  /// Removes the staged file unless it was put in place.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const OutputPlace& place() const { return place_; }
  bool staged() const { return place_.kind == OutputKind::new_file || place_.kind == OutputKind::regular_file; }
  /// Whether the staged file has no name until it is put in place.
  bool unnamed() const { return unnamed_; }
  /// The descriptor written to (a staged file's is seekable and readable).
  int fd() const { return fd_; }
  /// The staged file's hidden name (empty for an unnamed file or a stream).
  const std::string& temporary() const { return temporary_; }

  /// Throws what the ending's check throws when the run is to end.
  void check_ending() const;
  /// Writes all of `bytes` in blocks of output_block, the ending asked before each;
  /// throws std::runtime_error with one line. When the reader of a pipe has gone away,
  /// the rest is dropped without a word (that reader chose to stop). A stream waiting for
  /// a slow reader wakes for the ending's descriptor too.
  void write_all(std::string_view bytes);
  /// Flushes a staged file to the disk (`sync`) and, if it has a name, closes it (an
  /// unnamed one stays open to be linked into place); throws std::runtime_error.
  void close_staged(bool sync);

  [[noreturn]] void fail(const std::string& why) const;

 private:
  friend void commit_outputs(std::span<OutputFile* const> files);
  void open_named();
  bool open_unnamed();
  OutputPlace place_;
  OutputEnding ending_;
  int fd_ = -1;
  bool unnamed_ = false;
  std::string temporary_;
};

/// Puts every staged file in place, all of them or, when one cannot be, none: a file put
/// in place before the failure is taken back (the old one returns where the file system
/// can swap two names). An unnamed file becomes a new name with one link; one that
/// replaces a file is linked under a hidden name for the moment of the swap. Throws
/// std::runtime_error naming the file.
void commit_outputs(std::span<OutputFile* const> files);

}  // namespace platform
