#include "platform/output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "common/path_name.h"
#include "common/quote.h"
#include "common/utf8.h"
#include "common/write_all.h"
#include "platform/host.h"

namespace platform {

namespace {

// Symbolic links followed before giving up, as the kernel's own limit.
constexpr int max_link_hops = 40;
// What mkstemp replaces, after a dot.
constexpr std::string_view temp_suffix = ".XXXXXX";

std::string folder_of(const std::string& path) { return std::string(common::folder_of(path)); }
std::string leaf_of(const std::string& path) { return std::string(common::base_name(path)); }

// How messages name an output.
std::string shown(const OutputPlace& place) {
  return place.kind == OutputKind::standard_output ? std::string("standard output")
                                                   : common::quote_for_message(place.name);
}

FoundPlace problem(const std::string& name, const std::string& why) {
  return {std::nullopt, "cannot write " + common::quote_for_message(name) + ": " + why};
}

mode_t creation_mask() {
  // Read without changing it: umask() would change it, for a moment, for every thread.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  return 022;
}

// SIGPIPE held back on this thread while writing to a pipe, so a reader going away shows
// as EPIPE instead of ending the process; a SIGPIPE raised meanwhile is taken off again.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~PipeSignalHeld() {
    if (raised_) {
      const timespec no_wait{};
      ::sigtimedwait(&pipe_, nullptr, &no_wait);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool raised_ = false;
};

// What to do with an existing `path` (links already followed) that `name` leads to.
FoundPlace classify(const std::string& name, const std::string& path, const struct stat& info,
                    bool streams) {
  OutputPlace place;
  place.name = name;
  place.path = path;
  place.device = info.st_dev;
  place.inode = info.st_ino;
  place.mode = info.st_mode & 07777;
  place.owner = info.st_uid;
  place.group = info.st_gid;
  if (S_ISDIR(info.st_mode)) return problem(name, "it is a folder");
  if (S_ISSOCK(info.st_mode)) return problem(name, "it is a socket");
  if (S_ISBLK(info.st_mode)) return problem(name, "it is a block device (a disk is never written to)");
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    if (!streams) return problem(name, "it is no regular file (a sound file is written only to a file)");
    place.kind = S_ISFIFO(info.st_mode) ? OutputKind::fifo : OutputKind::character_device;
    return {place, {}};
  }
  if (!S_ISREG(info.st_mode)) return problem(name, "it is no regular file");
  // A file its owner made read-only is kept so, even from root, as rm asks first.
  if ((info.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) {
    return problem(name, "it is read-only");
  }
  const std::string folder = folder_of(path);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return problem(name, "folder " + common::quote_for_message(folder) + " is not writable");
  }
  place.kind = OutputKind::regular_file;
  return {place, {}};
}

}  // namespace

FoundPlace find_output_place(const std::string& name, bool streams) {
  OutputPlace place;
  place.name = name;
  if (name.empty()) return {std::nullopt, "no file name given"};
  // /dev/stdout and its spellings name descriptor 1, not the file it is open on: a log that
  // standard output appends to would be replaced whole, losing what it held.
  const bool names_descriptor_1 = name == "/dev/stdout" || name == "/dev/fd/1" || name == "/proc/self/fd/1";
  if (name == "-" || (streams && names_descriptor_1)) {
    if (!streams) return problem(name, "only a text output can go to standard output");
    place.kind = OutputKind::standard_output;
    struct stat info {};
    // Found now, before anything the run opens could take descriptor 1 and be written to
    // in its place.
    if (::fstat(STDOUT_FILENO, &info) != 0) return {std::nullopt, "cannot write standard output: it is closed"};
    place.device = info.st_dev;
    place.inode = info.st_ino;
    return {place, {}};
  }
  if (name.back() == '/') return problem(name, "it names a folder, not a file");

  // What exists is found by the kernel's own walk, which also knows the links of /proc
  // (/dev/stdout on a pipe leads to no name a walk of our own could follow).
  struct stat found {};
  if (::stat(name.c_str(), &found) == 0) {
    std::string path = name;
    if (S_ISREG(found.st_mode)) {
      // Its folder is where the temporary file goes, for a rename onto it.
      char* real = ::realpath(name.c_str(), nullptr);
      if (real == nullptr) return problem(name, error_text(errno));
      path = real;
      std::free(real);
    }
    return classify(name, path, found, streams);
  }
  if (errno == ENAMETOOLONG) return problem(name, "the name is too long");
  if (errno == ELOOP) return problem(name, "too many symbolic links");
  if (errno != ENOENT && errno != ENOTDIR) return problem(name, error_text(errno));

  // Nothing there yet: follow any dangling links to the name that is to be created.
  std::string path = name;
  for (int hop = 0;; ++hop) {
    if (hop > max_link_hops) return problem(name, "too many symbolic links");
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      const int error = errno;
      const std::string folder = folder_of(path);
      if (error == ENAMETOOLONG) return problem(name, "the name is too long");
      if (error != ENOENT && error != ENOTDIR) return problem(name, error_text(error));
      struct stat folder_info {};
      if (::stat(folder.c_str(), &folder_info) != 0 || !S_ISDIR(folder_info.st_mode)) {
        return problem(name, "no folder " + common::quote_for_message(folder));
      }
      if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return problem(name, "folder " + common::quote_for_message(folder) + " is not writable");
      }
      place.kind = OutputKind::new_file;
      place.path = path;
      place.device = folder_info.st_dev;
      place.inode = folder_info.st_ino;
      place.leaf = leaf_of(path);
      return {place, {}};
    }
    if (S_ISLNK(info.st_mode)) {
      // Written where the link points; the link itself stays.
      std::vector<char> target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
      const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
        return problem(name, "cannot read the symbolic link");
      }
      const std::string to(target.data(), static_cast<std::size_t>(n));
      path = to.front() == '/' ? to : folder_of(path) + "/" + to;
      continue;
    }
    // It came into being since the stat above: take it as it is now.
    return classify(name, path, info, streams);
  }
}

bool same_place(const OutputPlace& a, const OutputPlace& b) {
  const bool a_new = a.kind == OutputKind::new_file;
  const bool b_new = b.kind == OutputKind::new_file;
  if (a_new != b_new) return false;
  if (a.kind == OutputKind::standard_output && b.kind == OutputKind::standard_output) return true;
  return a.device == b.device && a.inode == b.inode && a.leaf == b.leaf;
}

namespace {

// A hidden name in `path`'s folder (a rename never crosses file systems), short enough
// for whatever the target's own name fits, ending in ".XXXXXX" for mkostemp to fill.
std::string hidden_pattern(const std::string& path) {
  const std::string folder = folder_of(path);
  long name_max = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (name_max <= 0) name_max = 255;
  const std::string leaf = leaf_of(path);
  std::size_t keep = std::min<std::size_t>(
      leaf.size(), static_cast<std::size_t>(name_max) - 1 - temp_suffix.size());
  // Cut between characters, not inside one.
  while (keep > 0 && keep < leaf.size() && common::is_utf8_continuation(leaf[keep])) --keep;
  return folder + "/." + leaf.substr(0, keep) + std::string(temp_suffix);
}

// An unnamed file in `folder`, or -1 with errno. A file system without them says
// EOPNOTSUPP (EISDIR from a kernel that predates them).
int open_unnamed_in(const std::string& folder) {
  return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

bool lacks_unnamed_files(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Gives `fd`, an unnamed file, the name `target`; false with errno (EEXIST when the name
// is taken). Through /proc, which any user may; with AT_EMPTY_PATH where /proc is not
// mounted (that takes a privilege).
bool link_unnamed(int fd, const std::string& target) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != ENOENT) return false;
  return ::linkat(fd, "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0;
}

// Links `fd` under a fresh hidden name beside `target` and returns it; empty with errno.
std::string link_hidden(int fd, const std::string& target) {
  const std::string pattern = hidden_pattern(target);
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = pattern;
    unsigned char noise[6];
    if (::getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) return {};
    for (std::size_t i = 0; i < sizeof noise; ++i) {
      name[name.size() - sizeof noise + i] = letters[noise[i] % (sizeof letters - 1)];
    }
    if (link_unnamed(fd, name)) return name;
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}

}  // namespace

std::string creation_problem(const OutputPlace& place) {
  if (place.kind != OutputKind::new_file && place.kind != OutputKind::regular_file) return {};
  const std::string folder = folder_of(place.path);
  const int fd = open_unnamed_in(folder);
  if (fd >= 0) {
    ::close(fd);
    return {};
  }
  int error = errno;
  if (lacks_unnamed_files(error)) {
    // The way the run will take: a hidden name, made and removed at once.
    std::string name = hidden_pattern(place.path);
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) {
      ::unlink(name.c_str());
      ::close(named);
      return {};
    }
    error = errno;
  }
  return "cannot write " + shown(place) + ": folder " + common::quote_for_message(folder) +
         " takes no new file (" + error_text(error) + ")";
}

OutputFile::OutputFile(const OutputPlace& place, OutputEnding ending, Staging staging)
    : place_(place), ending_(std::move(ending)) {
  auto refuse = [&](const std::string& why) {
    throw SetupFailed("cannot write " + shown(place_) + ": " + why);
  };
  switch (place_.kind) {
    case OutputKind::standard_output: {
      struct stat info {};
      if (::fstat(STDOUT_FILENO, &info) != 0) refuse("it is closed");
      fd_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
      if (fd_ < 0) refuse(error_text(errno));
      return;
    }
    case OutputKind::fifo: {
      // Without a reader now there would be none at the end either: refuse at once
      // rather than render a whole run and then wait for ever.
      fd_ = ::open(place_.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) refuse(errno == ENXIO ? "nothing is reading the FIFO" : error_text(errno));
      const int flags = ::fcntl(fd_, F_GETFL);
      if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) refuse(error_text(errno));
      return;
    }
    case OutputKind::character_device:
      fd_ = ::open(place_.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd_ < 0) refuse(error_text(errno));
      return;
    case OutputKind::new_file:
    case OutputKind::regular_file:
      break;
  }
  if (staging == Staging::named) {
    open_named();
  } else {
    fd_ = open_unnamed_in(folder_of(place_.path));
    if (fd_ >= 0) {
      unnamed_ = true;
    } else if (lacks_unnamed_files(errno)) {
      open_named();
    } else {
      refuse(error_text(errno));
    }
  }
  mode_t mode = 0666 & ~creation_mask();
  if (place_.kind == OutputKind::regular_file) {
    mode = place_.mode;
    // Keep the owner and group where we may (root replacing another's file); the mode
    // comes after, as a change of owner clears the set-id bits.
    if (place_.owner != ::geteuid() || place_.group != ::getegid()) {
      [[maybe_unused]] const int kept = ::fchown(fd_, place_.owner, place_.group);
    }
  }
  if (::fchmod(fd_, mode) != 0) refuse(error_text(errno));
}

void OutputFile::open_named() {
  std::string name = hidden_pattern(place_.path);
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) throw SetupFailed("cannot write " + shown(place_) + ": " + error_text(errno));
  temporary_ = name;
}

namespace {

// An unnamed file at least this large is let go of in the background (see let_go).
constexpr off_t large_file = off_t{64} << 20;

// Closes everything from `from` to `to` (inclusive) but `keep_a` and `keep_b`.
void close_all_but(int keep_a, int keep_b) {
  const unsigned low = static_cast<unsigned>(std::min(keep_a, keep_b));
  const unsigned high = static_cast<unsigned>(std::max(keep_a, keep_b));
  if (low > 0) ::close_range(0, low - 1, 0);
  if (high > low + 1) ::close_range(low + 1, high - 1, 0);
  ::close_range(high + 1, ~0U, 0);
}

// Closes `fd`. The last close of a file with no name frees its blocks before it returns:
// 0.42 s for a 1.28 GB FLAC export on ext4, which would hold up a run ended by a signal
// for nothing. A large one is handed to a grandchild process that holds nothing else,
// closes it once this process has let go of it, and is gone soon after.
void let_go(int fd) {
  struct stat info {};
  int gate[2] = {-1, -1};
  if (::fstat(fd, &info) != 0 || info.st_nlink > 0 || info.st_size < large_file ||
      ::pipe2(gate, O_CLOEXEC) != 0) {
    ::close(fd);
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    // Only what is safe after a fork: the grandchild waits for the gate to close.
    if (::fork() != 0) ::_exit(0);
    close_all_but(fd, gate[0]);
    char byte;
    while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
    ::_exit(0);
  }
  ::close(gate[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  ::close(fd);
  ::close(gate[1]);
}

}  // namespace

OutputFile::~OutputFile() {
  // A hidden name goes first, so the descriptor holds the last reference.
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  if (fd_ >= 0) let_go(fd_);
}

void OutputFile::fail(const std::string& why) const {
  throw std::runtime_error("cannot write " + shown(place_) + ": " + why);
}

void OutputFile::check_ending() const {
  if (ending_.check) ending_.check();
}

void OutputFile::write_all(std::string_view bytes) {
  std::optional<PipeSignalHeld> held;
  if (!staged()) held.emplace();
  while (!bytes.empty()) {
    check_ending();
    const std::string_view block = bytes.substr(0, output_block);
    bytes.remove_prefix(block.size());
    // A stream waits for room rather than block in write(), so a signal can still end the
    // run while a reader is slow.
    const common::Written written = common::write_all(
        fd_, block,
        {.before_each_write = !staged(), .wake_fd = ending_.fd, .on_wake = [&] {
           check_ending();
           // The check ended nothing (it took what woke it): go on, still watching.
           return ending_.check ? common::AfterWake::write_on : common::AfterWake::write_on_unwatched;
         }});
    if (written.error == EPIPE && held) {
      held->raised();
      return;
    }
    if (!written.ok()) fail(error_text(written.error));
  }
}

void OutputFile::close_staged(bool sync) {
  if (!staged() || fd_ < 0) return;
  // On the disk before it is put in place, so a crash leaves the old file or the new one.
  if (sync && ::fsync(fd_) != 0) fail(error_text(errno));
  // An unnamed file is reached only through its descriptor until it is linked.
  if (unnamed_) return;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail(error_text(errno));
}

void commit_outputs(std::span<OutputFile* const> files) {
  struct Placed {
    OutputFile* file;
    enum class How { linked, renamed, swapped } how;
  };
  std::vector<Placed> placed;
  auto take_back = [&] {
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
      const char* temp = it->file->temporary_.c_str();
      const char* target = it->file->place_.path.c_str();
      switch (it->how) {
        case Placed::How::linked: ::unlink(target); break;
        case Placed::How::renamed: ::rename(target, temp); break;
        case Placed::How::swapped: ::renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE); break;
      }
    }
  };
  for (OutputFile* file : files) {
    if (!file->staged()) continue;
    const std::string& target = file->place_.path;
    // Only a file or nothing is ever swapped out: had a folder or a link come in its
    // place during the run, it stays.
    struct stat info {};
    bool exists = ::lstat(target.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
      take_back();
      file->fail("it is no longer a regular file");
    }
    if (file->unnamed_ && file->temporary_.empty()) {
      if (!exists) {
        // One link makes the new name, or fails if the name came meanwhile.
        if (link_unnamed(file->fd_, target)) {
          placed.push_back({file, Placed::How::linked});
          continue;
        }
        if (errno != EEXIST) {
          const int error = errno;
          take_back();
          file->fail("cannot put it in place: " + error_text(error));
        }
        exists = true;
      }
      // A file to replace: a hidden name for the moment of the swap below.
      file->temporary_ = link_hidden(file->fd_, target);
      if (file->temporary_.empty()) {
        const int error = errno;
        take_back();
        file->fail("cannot put it in place: " + error_text(error));
      }
    }
    const char* temp = file->temporary_.c_str();
    int result = exists ? ::renameat2(AT_FDCWD, temp, AT_FDCWD, target.c_str(), RENAME_EXCHANGE)
                        : ::renameat2(AT_FDCWD, temp, AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    Placed::How how = exists ? Placed::How::swapped : Placed::How::renamed;
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system that cannot swap two names: a plain rename, which cannot be taken
      // back should a later one fail.
      result = ::rename(temp, target.c_str());
      how = Placed::How::renamed;
      if (result == 0 && exists) {
        file->temporary_.clear();
        continue;
      }
    }
    if (result != 0) {
      const int error = errno;
      take_back();
      file->fail("cannot put it in place: " + error_text(error));
    }
    placed.push_back({file, how});
  }
  // All are in place: each swapped hidden name holds an old file, which goes now. Removing
  // the last name of a large file frees its blocks inside unlink (58 ms for 395 MB), while
  // the other old files would still lie under their hidden names for a kill to leave
  // behind, and a signal would wait. So each is held open first, every name goes at once,
  // and the blocks are freed by the last close, which let_go keeps off this path.
  std::vector<int> old_files;
  for (const Placed& p : placed) {
    if (p.how != Placed::How::swapped) continue;
    const int fd = ::open(p.file->temporary_.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) old_files.push_back(fd);
  }
  for (const Placed& p : placed) {
    if (p.how == Placed::How::swapped) ::unlink(p.file->temporary_.c_str());
    p.file->temporary_.clear();
  }
  for (int fd : old_files) let_go(fd);
}

}  // namespace platform
