// A program started as a user starts it, for the tests that send it signals and look at
// what it does meanwhile through /proc. Header only: used by tests, never by a program.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace test_support {

// Standard input of a process: /dev/null, closed, or a descriptor of ours.
inline constexpr int null_input = -1;
inline constexpr int closed_input = -2;

// A process started with posix_spawnp: standard input as `input` says, standard output to
// `output` (or /dev/null), standard error into the file `err` (or /dev/null), and the
// ending signals at their defaults (a test run from a background job would have SIGINT
// ignored). Killed and reaped at the end if it still runs.
class Process {
 public:
  Process(std::vector<std::string> words, int input, const std::string& err = "", int output = -1) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (input == closed_input) {
      posix_spawn_file_actions_addclose(&files, 0);
    } else if (input == null_input) {
      posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    } else {
      posix_spawn_file_actions_adddup2(&files, input, 0);
    }
    if (output >= 0) {
      posix_spawn_file_actions_adddup2(&files, output, 1);
    } else {
      posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&files, 2, err.empty() ? "/dev/null" : err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    if (posix_spawnp(&pid_, argv[0], &files, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
  }
  ~Process() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  /// The exit status, or -N when signal N killed it (not ended in order); one that has not
  /// ended after a long while is killed and counts as -1000.
  int exit_status() {
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(30))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      reaped_ = true;
      return -1000;
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  /// Whether it has a handler of its own for `sig` (SigCgt in /proc/PID/status).
  bool catches(int sig) const {
    std::istringstream status(read_file("/proc/" + std::to_string(pid_) + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1) != 0;
    }
    return false;
  }

  /// Bytes it has read so far (rchar of /proc/PID/io).
  unsigned long long bytes_read() const {
    std::istringstream io(read_file("/proc/" + std::to_string(pid_) + "/io"));
    for (std::string line; std::getline(io, line);) {
      if (line.starts_with("rchar: ")) return std::stoull(line.substr(7));
    }
    return 0;
  }

  /// The kernel function it sleeps in ("do_sys_poll", "fifo_open", ...), or "".
  std::string waiting_in() const { return read_file("/proc/" + std::to_string(pid_) + "/wchan"); }

  /// Its state letter (R, S, T, ...), or 0 when it is gone.
  char state() const {
    const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
  }

  /// The bytes of every file it holds open below `folder`, named or unnamed (an unnamed
  /// file shows there as FOLDER/#INODE (deleted)); -1 when it cannot be looked at.
  std::int64_t bytes_open_below(const std::filesystem::path& folder) const {
    std::int64_t total = 0;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid_) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, error)) {
      std::error_code link_error;
      const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), link_error);
      if (link_error || target.parent_path() != folder) continue;
      struct stat info {};
      if (::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += info.st_size;
    }
    return error ? -1 : total;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

}  // namespace test_support
