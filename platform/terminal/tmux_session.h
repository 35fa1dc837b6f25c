// Test support: a real terminal to run a program in, a detached tmux server on a socket of
// its own (so tests can run side by side), with keys sent and the screen read back.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace platform::terminal::testing {

/// Runs a shell command and returns its standard output.
inline std::string shell(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

inline std::string shell_quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

/// Polls `condition` until it holds or about `seconds` have passed (a guard against hangs,
/// not a measurement).
inline bool eventually(const std::function<bool()>& condition, double seconds = 10) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

/// A scratch folder removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char name[] = "/tmp/terminal-test-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~ScratchDir() { shell("rm -rf " + shell_quoted(path_)); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class TmuxSession {
 public:
  /// Starts `command` (run by sh) in a pane of `columns` x `rows`.
  TmuxSession(const std::string& command, int columns = 80, int rows = 25) {
    static int counter = 0;
    socket_ = "terminal-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    // No status line: the pane is the whole window from the start.
    config_ = "/tmp/" + socket_ + ".conf";
    std::ofstream(config_) << "set-option -g status off\n";
    tmux("-f " + config_ + " new-session -d -x " + std::to_string(columns) + " -y " +
         std::to_string(rows) + " " + shell_quoted(command));
  }
  ~TmuxSession() {
    tmux("kill-server");
    std::remove(config_.c_str());
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  std::string tmux(const std::string& arguments) const {
    return shell("unset TMUX; tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
  }

  /// The pane's lines; with `escapes`, with the colours as SGR sequences.
  std::vector<std::string> lines(bool escapes = false) const {
    const std::string text = tmux(std::string("capture-pane -p -N") + (escapes ? " -e" : ""));
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
  std::string line(int row, bool escapes = false) const {
    const auto all = lines(escapes);
    return row >= 1 && row <= static_cast<int>(all.size()) ? all[row - 1] : std::string();
  }
  /// Sends keys by their tmux names ("F6", "Escape", "C-c", "q").
  void keys(const std::string& names) const { tmux("send-keys " + names); }
  /// Sends text as it is.
  void text(const std::string& literal) const { tmux("send-keys -l " + shell_quoted(literal)); }
  void resize(int columns, int rows) const {
    tmux("resize-window -x " + std::to_string(columns) + " -y " + std::to_string(rows));
  }
  std::string format(const std::string& f) const { return tmux("display-message -p " + shell_quoted(f)); }
  bool cursor_visible() const { return format("#{cursor_flag}").starts_with("1"); }
  std::pair<int, int> cursor() const {
    int x = -1, y = -1;
    std::sscanf(format("#{cursor_x} #{cursor_y}").c_str(), "%d %d", &x, &y);
    return {y + 1, x + 1};
  }
  /// The process started by the pane's shell (the program under test), or 0.
  int child_pid() const {
    const std::string shell_pid = format("#{pane_pid}");
    const int pid = std::atoi(shell_pid.c_str());
    if (pid <= 0) return 0;
    const std::string children =
        read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    return std::atoi(children.c_str());
  }

 private:
  std::string socket_;
  std::string config_;
};

/// The state letter of process `pid` (R, S, T, ...), or 0 when it is gone.
inline char process_state(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

}  // namespace platform::terminal::testing
