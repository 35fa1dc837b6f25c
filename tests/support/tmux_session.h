// Test support: a real terminal to run a program in, a detached tmux server on a socket of
// its own (so tests can run side by side), with keys sent and the screen read back.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "tests/support/test_support.h"

namespace platform::terminal::testing {

inline std::string shell_quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

using test_support::read_file;

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

/// Polls `condition` until it holds or about `seconds` have passed (a guard against hangs,
/// not a measurement).
inline bool eventually(const std::function<bool()>& condition, double seconds = 10) {
  return test_support::eventually(
      condition, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(seconds)));
}

/// What a pane runs to watch `command_line` as a user would: the terminal's modes before and
/// after (stty -g), its standard error and its exit status, each in a file of `dir`; then the
/// shell stays, so that the pane and the screen the command left can still be read.
inline std::string watched(const test_support::ScratchDir& dir, const std::string& command_line) {
  return "stty -g > " + dir / "before" + "; " + command_line + " 2> " + dir / "err" +
         "; s=$?; stty -g > " + dir / "after" + "; echo $s > " + dir / "status" + "; sleep 60";
}

/// A built program, silent, on the real-time clock in a 256-colour terminal, watched().
inline std::string program_in_pane(const test_support::ScratchDir& dir,
                                   const std::string& program) {
  // A longer Esc delay than the default, so that a busy machine cannot split Esc and a digit.
  return watched(dir, "env TERM=tmux-256color LANG=C.UTF-8 ESCDELAY=300 " +
                          test_support::program_path(program) + " --audio=none");
}

/// Whether `path` holds at least one whole line. The shell creates a file it writes with
/// `echo ... > path` before it writes the line, so the file existing says nothing yet.
inline bool holds_line(const std::string& path) {
  const std::string text = read_file(path);
  return !text.empty() && text.back() == '\n';
}

/// The exit status watched() recorded, once the command has ended.
inline int exit_status(const test_support::ScratchDir& dir, double seconds = 20) {
  EXPECT_TRUE(eventually([&] { return holds_line(dir / "status"); }, seconds)) << "did not end";
  return std::atoi(read_file(dir / "status").c_str());
}

/// The PC colours as a 256-colour terminal shows them: the nearest entries of the colour cube
/// and of the greys.
namespace palette {
enum : int { black = 16, blue = 19, cyan = 37, light_grey = 248, yellow = 227, bright_white = 231 };
}  // namespace palette

/// One cell as the terminal shows it. Colours: 0..255 an indexed colour, rgb(r, g, b) a
/// direct one, -1 the terminal's default.
struct ShownCell {
  std::string glyph;
  int foreground = -1, background = -1;
  bool bold = false, blink = false;
};

constexpr int rgb(int r, int g, int b) { return 0x1000000 | r << 16 | g << 8 | b; }

/// Reads the output of capture-pane -e -N (text with SGR sequences, the colours carried
/// from line to line) into rows of cells.
inline std::vector<std::vector<ShownCell>> parse_capture(const std::string& text) {
  std::vector<std::vector<ShownCell>> rows(1);
  ShownCell pen;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) ||
                                   text[end] == ';')) {
        ++end;
      }
      if (end < text.size() && text[end] == 'm') {
        std::vector<int> p;
        std::string params = text.substr(i + 2, end - i - 2);
        if (params.empty()) params = "0";
        std::istringstream in(params);
        for (std::string n; std::getline(in, n, ';');) p.push_back(n.empty() ? 0 : std::stoi(n));
        for (std::size_t k = 0; k < p.size(); ++k) {
          const int v = p[k];
          auto extended = [&](int& colour) {
            if (k + 2 < p.size() && p[k + 1] == 5) {
              colour = p[k + 2];
              k += 2;
            } else if (k + 4 < p.size() && p[k + 1] == 2) {
              colour = rgb(p[k + 2], p[k + 3], p[k + 4]);
              k += 4;
            }
          };
          if (v == 0) pen = ShownCell{};
          else if (v == 1) pen.bold = true;
          else if (v == 22) pen.bold = false;
          else if (v == 5) pen.blink = true;
          else if (v == 25) pen.blink = false;
          else if (v >= 30 && v <= 37) pen.foreground = v - 30;
          else if (v == 38) extended(pen.foreground);
          else if (v == 39) pen.foreground = -1;
          else if (v >= 40 && v <= 47) pen.background = v - 40;
          else if (v == 48) extended(pen.background);
          else if (v == 49) pen.background = -1;
          else if (v >= 90 && v <= 97) pen.foreground = v - 90 + 8;
          else if (v >= 100 && v <= 107) pen.background = v - 100 + 8;
        }
      }
      i = end + 1;
      continue;
    }
    if (c == '\n') {
      rows.emplace_back();
      ++i;
      continue;
    }
    const std::size_t length = common::read_utf8(std::string_view(text).substr(i)).length;
    ShownCell cell = pen;
    cell.glyph = text.substr(i, length);
    rows.back().push_back(cell);
    i += length;
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

/// The characters of a UTF-8 text, one string each.
inline std::vector<std::string> glyphs_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = common::read_utf8(std::string_view(text).substr(i)).length;
    out.push_back(text.substr(i, length));
    i += length;
  }
  return out;
}

/// A foreground for shows() that matches any (blanks show none).
constexpr int any_colour = -2;

/// Whether `text` stands at `row`, `column` (from 1) in `foreground` on `background`.
inline ::testing::AssertionResult shows(const std::vector<std::vector<ShownCell>>& cells, int row,
                                        int column, const std::string& text, int foreground,
                                        int background) {
  if (row < 1 || row > static_cast<int>(cells.size())) {
    return ::testing::AssertionFailure() << "no row " << row;
  }
  const auto& r = cells[row - 1];
  int at = column;
  for (const std::string& glyph : glyphs_of(text)) {
    if (at > static_cast<int>(r.size())) {
      return ::testing::AssertionFailure() << "row " << row << " ends before column " << at;
    }
    const ShownCell& cell = r[at - 1];
    if (cell.glyph != glyph || cell.background != background ||
        (foreground != any_colour && cell.foreground != foreground)) {
      return ::testing::AssertionFailure()
             << "row " << row << " column " << at << ": \"" << cell.glyph << "\" in "
             << cell.foreground << " on " << cell.background << ", wanted \"" << glyph << "\" in "
             << foreground << " on " << background;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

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
    // tmux leaves its socket behind when its server is killed: thousands of runs of the
    // suite would fill the folder with dead ones.
    std::remove(socket_path().c_str());
    std::remove(config_.c_str());
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  std::string tmux(const std::string& arguments) const {
    return test_support::command_output("unset TMUX; tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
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
  /// Every cell of the pane with its colours; cell(row, column) counts from 1.
  std::vector<std::vector<ShownCell>> cells() const {
    return parse_capture(tmux("capture-pane -p -e -N"));
  }
  ShownCell cell(int row, int column) const {
    const auto all = cells();
    if (row < 1 || row > static_cast<int>(all.size())) return {};
    const auto& r = all[row - 1];
    return column >= 1 && column <= static_cast<int>(r.size()) ? r[column - 1] : ShownCell{};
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
  // Where tmux puts the socket of `-L socket_`: $TMUX_TMPDIR (else /tmp), tmux-UID.
  std::string socket_path() const {
    const char* folder = std::getenv("TMUX_TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/tmux-" +
           std::to_string(::getuid()) + "/" + socket_;
  }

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
