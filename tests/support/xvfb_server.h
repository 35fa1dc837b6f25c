// Test support: one private Xvfb per test, on a display number of its own, for the window
// tests of every folder. Header only; used by tests, never by a program.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "tests/support/test_support.h"

namespace xvfb {

// One Xvfb for one test, on a display number of its own. Two servers that start on one
// number at once can leave the survivor without sockets (the loser removes the socket file
// on its way out), so a number is first claimed with a lock that dies with its holder, in a
// range far above where "-displayfd" servers look for a free number, and a server counts as
// started only with its abstract socket, which clients try first and nobody can remove.
class XServer {
 public:
  XServer() {
    std::random_device random;
    const int first = static_cast<int>(random() % 10000);
    for (int attempt = 0; attempt < 64 && display_.empty(); ++attempt) {
      const int number = 45000 + (first + attempt) % 10000;
      if (claim(number) && start(number)) display_ = ":" + std::to_string(number);
    }
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (claim_ >= 0) close(claim_);  // only once the server is gone
    std::remove(log_.c_str());
  }
  const std::string& display() const { return display_; }
  /// Ends the server now, as a display going away does to its clients.
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string env() const { return "DISPLAY=" + display_; }
  // What a failed connection might be down to, for a failure message.
  std::string health() const {
    const std::string socket = "/tmp/.X11-unix/X" + display_.substr(1);
    // Only looked at, not reaped: the destructor still waits for it.
    std::string state = "running";
    siginfo_t info{};
    if (pid_ <= 0) {
      state = "not started";
    } else if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid != 0) {
      state = info.si_code == CLD_EXITED ? "exited with " + std::to_string(info.si_status)
                                         : "killed by signal " + std::to_string(info.si_status);
    }
    std::ifstream log(log_);
    return "server " + state + " (" + std::string(std::istreambuf_iterator<char>(log), {}) + ")" +
           ", socket " + (std::filesystem::exists(socket) ? "there" : "missing") + ", xdpyinfo says: " +
           test_support::command_output("DISPLAY=" + display_ + " xdpyinfo 2>&1 | head -1");
  }
  std::string tool(const std::string& command) const {
    return test_support::command_output("DISPLAY=" + display_ + " " + command + " 2>/dev/null");
  }

 private:
  static constexpr int start_patience_ms = 20'000;

  // Starts Xvfb on `number`; true once it is ready for clients ("-displayfd" with a number
  // given only reports readiness), false when the number was taken and it gave up.
  bool start(int number) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const int devnull = open("/dev/null", O_RDWR);
      const int log = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(log >= 0 ? log : devnull, 2);
      const std::string display = ":" + std::to_string(number);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
             "1600x1000x24", "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The server writes the number and then, in a second write, a newline; it dies when the
    // newline finds the pipe closed. So read up to the newline before closing.
    std::string text;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (text.size() < 16 && poll(&p, 1, start_patience_ms) > 0 && read(fds[0], &c, 1) == 1 &&
           c != '\n') {
      text += c;
    }
    const bool ready = c == '\n' && std::atoi(text.c_str()) == number && has_abstract_socket(number);
    close(fds[0]);
    if (ready) {
      pid_ = pid;
    } else {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    return ready;
  }

  static bool has_abstract_socket(int number) {
    std::ifstream sockets("/proc/net/unix");
    const std::string name = "@/tmp/.X11-unix/X" + std::to_string(number);
    std::string line;
    while (std::getline(sockets, line))
      if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0)
        return true;
    return false;
  }

  // Holds `number` for this server, unless another test holds it or an X server uses it.
  bool claim(int number) {
    const std::filesystem::path dir = "/tmp/window-test-displays";  // one place for every test run
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const int fd = open((dir / std::to_string(number)).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    const std::string n = std::to_string(number);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || std::filesystem::exists("/tmp/.X" + n + "-lock", error) ||
        std::filesystem::exists("/tmp/.X11-unix/X" + n, error)) {
      close(fd);
      return false;
    }
    if (claim_ >= 0) close(claim_);
    claim_ = fd;
    return true;
  }

  pid_t pid_ = -1;
  int claim_ = -1;
  std::string log_ = "/tmp/window-test-xvfb-" + std::to_string(getpid()) + ".log";
  std::string display_;
};

}  // namespace xvfb
