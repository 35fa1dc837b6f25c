// Times two commands run by turns, exec to exit, and compares them pair by pair: on a shared
// machine whose load comes and goes, a pair run back to back sees the same load, where two
// series run one after the other need not. Each run is spawned straight (no shell), its
// output sent to /dev/null, and timed with the monotonic clock around spawn and wait.
//   paired_runs [--runs=N] [--warmup=N] COMMAND... :: COMMAND...
// Prints, for each command, the best and median wall time and median CPU time, then the
// median of the ratios first/second over the pairs and how many pairs the first won or tied.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

struct Run {
  double wall_ms = 0;
  double cpu_ms = 0;
};

// Runs `argv` once; exits the tool when the command cannot start or fails, since a failing
// command's time says nothing about the working one.
Run run_once(const std::vector<char*>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "paired_runs: cannot run %s: %s\n", argv[0], std::strerror(spawned));
    std::exit(3);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("paired_runs: wait4");
      std::exit(3);
    }
  }
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "paired_runs: %s failed (status %d)\n", argv[0], status);
    std::exit(3);
  }
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return {std::chrono::duration<double, std::milli>(end - start).count(),
          ms(usage.ru_utime) + ms(usage.ru_stime)};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void describe(const char* label, const std::vector<Run>& runs) {
  std::vector<double> wall;
  std::vector<double> cpu;
  for (const Run& r : runs) {
    wall.push_back(r.wall_ms);
    cpu.push_back(r.cpu_ms);
  }
  std::printf("%s: wall best %.2f ms, median %.2f ms; CPU median %.2f ms\n", label,
              *std::min_element(wall.begin(), wall.end()), median(wall), median(cpu));
}

int usage() {
  std::fprintf(stderr, "usage: paired_runs [--runs=N] [--warmup=N] COMMAND... :: COMMAND...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 50;
  int warmup = 3;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--runs=")) {
      runs = std::atoi(argv[i] + 7);
    } else if (arg.starts_with("--warmup=")) {
      warmup = std::atoi(argv[i] + 9);
    } else {
      break;
    }
  }
  std::vector<char*> first;
  std::vector<char*> second;
  bool after = false;
  for (; i < argc; ++i) {
    if (std::string_view(argv[i]) == "::" && !after) {
      after = true;
    } else {
      (after ? second : first).push_back(argv[i]);
    }
  }
  if (runs < 1 || warmup < 0 || first.empty() || second.empty()) return usage();
  first.push_back(nullptr);
  second.push_back(nullptr);

  for (int w = 0; w < warmup; ++w) {
    run_once(first);
    run_once(second);
  }
  std::vector<Run> a;
  std::vector<Run> b;
  std::vector<double> ratios;
  int first_not_slower = 0;
  for (int r = 0; r < runs; ++r) {
    // Which goes first alternates, so that neither always runs on the other's warm caches.
    if (r % 2 == 0) {
      a.push_back(run_once(first));
      b.push_back(run_once(second));
    } else {
      b.push_back(run_once(second));
      a.push_back(run_once(first));
    }
    ratios.push_back(a.back().wall_ms / b.back().wall_ms);
    first_not_slower += a.back().wall_ms <= b.back().wall_ms;
  }
  std::string name_a;
  std::string name_b;
  for (char* p : first) if (p != nullptr) name_a += (name_a.empty() ? "" : " ") + std::string(p);
  for (char* p : second) if (p != nullptr) name_b += (name_b.empty() ? "" : " ") + std::string(p);
  std::printf("first:  %s\nsecond: %s\n", name_a.c_str(), name_b.c_str());
  describe("first ", a);
  describe("second", b);
  std::printf("pairs: %d; first/second wall time, median %.2f; first as fast or faster in %d of %d\n",
              runs, median(ratios), first_not_slower, runs);
  return 0;
}
