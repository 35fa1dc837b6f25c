// Runs one program in the terminal it was started in (a tmux pane) and records what the
// fault tests need to judge how it ended:
//   fault_pty_runner DIR PROGRAM [ARGS...]
// DIR/termios.before   the terminal's settings before the program starts
// DIR/ready            written once the "before" state is taken; the runner then waits
//                      for DIR/go before starting the program
// DIR/pid              the program's process id, once it runs
// DIR/stderr           the program's standard error
// DIR/status           "exited N" or "signaled N"
// DIR/termios.after    the settings after it ended (after `reset` when DIR/reset exists)
// DIR/done             everything above is written; the runner then idles until killed.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// Written under a temporary name and renamed, so a reader never sees half a file.
void put(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".part";
  FILE* f = std::fopen(temporary.c_str(), "w");
  if (f == nullptr) std::_Exit(120);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) std::_Exit(121);
}

std::string terminal_settings() {
  termios t{};
  if (::tcgetattr(0, &t) != 0) return "not a terminal\n";
  char line[160];
  std::snprintf(line, sizeof line, "iflag %x oflag %x cflag %x lflag %x\n",
                static_cast<unsigned>(t.c_iflag), static_cast<unsigned>(t.c_oflag),
                static_cast<unsigned>(t.c_cflag), static_cast<unsigned>(t.c_lflag));
  std::string text = line;
  for (int i = 0; i < NCCS; ++i) text += std::to_string(t.c_cc[i]) + ' ';
  return text + '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: fault_pty_runner DIR PROGRAM [ARGS...]\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::printf("MARK-BEFORE\r\n");
  std::fflush(stdout);
  put(dir + "/termios.before", terminal_settings());
  put(dir + "/ready", "");
  while (!exists(dir + "/go")) ::usleep(2000);

  const pid_t child = ::fork();
  if (child < 0) return 122;
  if (child == 0) {
    // The program's own messages go to a file; the runner's (and `reset`'s) to the pane.
    const int err = ::open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) ::dup2(err, 2);
    ::execv(argv[2], argv + 2);
    std::_Exit(127);
  }
  put(dir + "/pid", std::to_string(child) + "\n");
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  put(dir + "/status", WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status)) + "\n"
                                         : "signaled " + std::to_string(WTERMSIG(status)) + "\n");
  // The remedy documented for a program killed outright (SIGKILL leaves the terminal as
  // the program had set it).
  if (exists(dir + "/reset")) {
    if (std::system("reset") != 0) put(dir + "/reset-failed", "");
  }
  put(dir + "/termios.after", terminal_settings());
  std::printf("MARK-AFTER\r\n");
  std::fflush(stdout);
  put(dir + "/done", "");
  for (int i = 0; i < 600; ++i) ::usleep(100000);
  return 0;
}
