// Fault tests against the real program binaries: each is ended by a signal at 20 moments
// spread over a run, in a real terminal (a tmux pane) and headless while exporting.
// After every kill: no process of the run is left, nothing holds the sound device's file
// open, the terminal is as it was (for SIGKILL, after the documented `reset`), and an
// export is either complete and valid or absent, never a truncated file.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"
#include <sndfile.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int moments = 20;

using test_support::read_file;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Looked at every 2 ms: a signal's moment is counted from what these waits see.
bool eventually(const std::function<bool()>& condition, Clock::duration limit = 10s) {
  return test_support::eventually(condition, limit, 2ms);
}

using platform::terminal::testing::shell_quoted;
using test_support::ScratchDir;

// ---- processes --------------------------------------------------------------------------

struct ProcStat {
  pid_t pid = 0;
  pid_t parent = 0;
  pid_t session = 0;
  char state = '?';
};

std::optional<ProcStat> proc_stat(pid_t pid) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  ProcStat s;
  s.pid = pid;
  int group = 0;
  rest >> s.state >> s.parent >> group >> s.session;
  return s;
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      const long pid = std::strtol(e->d_name, &end, 10);
      if (end != e->d_name && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
  }
  return pids;
}

/// Processes of session `session` other than `leader` that are still running (zombies
/// count: nobody reaped them).
std::vector<pid_t> others_in_session(pid_t session, pid_t leader) {
  std::vector<pid_t> found;
  for (pid_t pid : all_pids()) {
    if (pid == leader) continue;
    const auto s = proc_stat(pid);
    if (s && s->session == session) found.push_back(pid);
  }
  return found;
}

/// Processes that hold `file` open.
std::vector<pid_t> holders_of(const fs::path& file) {
  std::vector<pid_t> found;
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(file, ec);
  for (pid_t pid : all_pids()) {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& fd : fs::directory_iterator(fds, ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(fd.path(), link_ec) == target) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

bool runs_binary(pid_t pid, const fs::path& binary) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) ==
         fs::weakly_canonical(binary, ec);
}

/// A child with standard output and error in files and standard input on /dev/null.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

struct Ending {
  bool exited = false;
  int code = 0;  // exit status, or the signal that killed it
  std::string text() const {
    return (exited ? "exited " : "signaled ") + std::to_string(code);
  }
};

/// Waits for `pid`; after `limit` it is killed and the wait reports nothing: a hang.
std::optional<Ending> wait_for(pid_t pid, Clock::duration limit = 20s) {
  const auto until = Clock::now() + limit;
  int status = 0;
  while (true) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (Clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(1ms);
  }
  if (WIFEXITED(status)) return Ending{true, WEXITSTATUS(status)};
  return Ending{false, WTERMSIG(status)};
}

// ---- sound files ------------------------------------------------------------------------

std::uint32_t le32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

/// Empty when `path` is a whole, valid sound file; else what is wrong with it. A WAV's
/// RIFF and data sizes must match the file's length exactly; any file must open with
/// libsndfile and give back every frame its header announces.
std::string sound_file_problem(const fs::path& path) {
  const std::string bytes = read_file(path);
  if (path.extension() == ".wav") {
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
      return "no RIFF/WAVE header (" + std::to_string(bytes.size()) + " bytes)";
    }
    if (le32(bytes, 4) + 8ull != bytes.size()) {
      return "RIFF size " + std::to_string(le32(bytes, 4) + 8ull) + " but the file has " +
             std::to_string(bytes.size()) + " bytes";
    }
    std::size_t at = 12;
    bool data_found = false;
    while (at + 8 <= bytes.size()) {
      const std::uint64_t size = le32(bytes, at + 4);
      const std::uint64_t end = at + 8 + size + (size & 1);
      if (end > bytes.size() + (size & 1)) {
        return "chunk " + bytes.substr(at, 4) + " runs past the end of the file";
      }
      if (bytes.compare(at, 4, "data") == 0) data_found = true;
      at = static_cast<std::size_t>(end);
    }
    if (!data_found) return "no data chunk";
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return std::string("libsndfile cannot open it: ") + sf_strerror(nullptr);
  std::vector<float> buffer(65536 * static_cast<std::size_t>(std::max(info.channels, 1)));
  sf_count_t total = 0;
  while (true) {
    const sf_count_t n = sf_readf_float(file, buffer.data(), 65536);
    if (n <= 0) break;
    total += n;
  }
  const int error = sf_error(file);
  sf_close(file);
  if (error != SF_ERR_NO_ERROR) return std::string("read error: ") + sf_error_number(error);
  if (info.frames <= 0) return "no frames";
  if (total != info.frames) {
    return "header says " + std::to_string(info.frames) + " frames, " +
           std::to_string(total) + " could be read";
  }
  return "";
}

TEST(SoundFileCheck, AcceptsAWholeFileAndRefusesTruncatedOnes) {
  ScratchDir dir;
  for (const char* name : {"whole.wav", "whole.flac"}) {
    const fs::path path = dir.path() / name;
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = (path.extension() == ".wav" ? SF_FORMAT_WAV : SF_FORMAT_FLAC) | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    std::vector<float> tone(48000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = (i / 50) % 2 ? 0.25f : -0.25f;
    sf_writef_float(f, tone.data(), static_cast<sf_count_t>(tone.size()));
    sf_close(f);
    EXPECT_EQ(sound_file_problem(path), "") << name;

    // Cut short, as a writer stopped part-way would leave it, header intact.
    const std::string bytes = read_file(path);
    const fs::path cut = dir.path() / ("cut-" + std::string(name));
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * 2 / 3);
    EXPECT_NE(sound_file_problem(cut), "") << name;
  }
}

// ---- headless export --------------------------------------------------------------------

struct ExportRun {
  std::string program;
  std::vector<std::string> options;  // host options besides --headless and --export
  std::string file_name;
};

// Three runs, each long enough in wall time for moments to fall before, during and after
// the rendering: 192 kHz, WAV and FLAC, every program.
const std::vector<ExportRun> export_runs = {
    {"morvante", {"--rate=192000"}, "out.flac"},
    {"taskilor", {"--rate=192000"}, "out.wav"},
    {"kestrune", {"--rate=192000", "--keys=F1@0.1,F2@12,F10@25"}, "out.wav"},
};

struct Reference {
  std::string bytes;
  Clock::duration wall{};
};

/// Uninterrupted runs of `run`: the exported bytes, and the longest of two runs' wall time
/// on this machine, which spreads the kill moments over a run.
const Reference& reference(const ExportRun& run) {
  static std::map<std::string, Reference> done;
  auto [it, fresh] = done.try_emplace(run.program);
  if (!fresh) return it->second;
  for (int attempt = 0; attempt < 2; ++attempt) {
    ScratchDir dir;
    std::vector<std::string> argv = {test_support::program_path(run.program), "--headless",
                                     "--export=" + (dir.path() / run.file_name).string()};
    argv.insert(argv.end(), run.options.begin(), run.options.end());
    const auto start = Clock::now();
    const pid_t pid = spawn(argv, dir.path() / "stdout", dir.path() / "stderr");
    const auto ending = wait_for(pid);
    it->second.wall = std::max(it->second.wall, Clock::now() - start);
    EXPECT_TRUE(ending && ending->exited && ending->code == 0)
        << run.program << ": " << (ending ? ending->text() : "hung") << "\n"
        << read_file(dir.path() / "stderr");
    const std::string bytes = read_file(dir.path() / run.file_name);
    // The same run twice gives the same file, bit for bit.
    if (attempt == 1) {
      EXPECT_TRUE(bytes == it->second.bytes) << run.program << ": two runs differ";
    }
    it->second.bytes = bytes;
  }
  return it->second;
}

class HeadlessExportKilled : public ::testing::TestWithParam<int> {};

TEST_P(HeadlessExportKilled, ExportIsWholeOrAbsentAndNothingIsLeft) {
  const int signal_number = GetParam();
  int complete = 0, absent = 0, ended_in_order = 0;
  // The latest moment, per program, at which a run was still going and ended in order.
  std::map<std::string, Clock::duration> latest_in_order;
  // With `once_exported`, the signal goes once the export is in place (counted from then),
  // the moment a run can end in order with its file already committed.
  const auto try_moment = [&](int i, Clock::duration delay, bool once_exported = false) {
    const ExportRun& run = export_runs[static_cast<std::size_t>(i) % export_runs.size()];
    const Reference& ref = reference(run);
    ASSERT_FALSE(ref.bytes.empty()) << "no reference export of " << run.program;

    ScratchDir dir;
    const fs::path target = dir.path() / run.file_name;
    std::vector<std::string> argv = {test_support::program_path(run.program), "--headless",
                                     "--export=" + target.string()};
    argv.insert(argv.end(), run.options.begin(), run.options.end());
    const pid_t pid = spawn(argv, dir.path() / "stdout", dir.path() / "stderr");
    ASSERT_GT(pid, 0);
    if (once_exported) eventually([&] { return fs::exists(target); }, 60s);
    std::this_thread::sleep_for(delay);
    ::kill(pid, signal_number);
    const auto ending = wait_for(pid);
    const std::string where = run.program + " at moment " + std::to_string(i) + " (" +
                              std::to_string(std::chrono::duration<double, std::milli>(delay).count()) +
                              " ms" + (once_exported ? " after the export appeared" : "") + ")";
    ASSERT_TRUE(ending) << where << ": still running 20 s after the signal";
    const bool normal_end = ending->exited && ending->code == 0;
    const bool in_order = ending->exited && ending->code == 128 + signal_number;
    if (in_order) {
      ++ended_in_order;
      latest_in_order[run.program] = std::max(latest_in_order[run.program], delay);
    }
    if (signal_number != SIGKILL && !normal_end) {
      // Caught and ended in order; only a signal that lands before the program has set
      // anything up (its watch comes before any file) may still kill it outright, and the
      // checks below show that then nothing was written.
      EXPECT_TRUE(in_order || (!ending->exited && ending->code == signal_number))
          << where << ": " << ending->text() << "\n" << read_file(dir.path() / "stderr");
    }

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename();
      if (name != "stdout" && name != "stderr" && name != run.file_name) left.push_back(name);
    }
    if (fs::exists(target)) {
      ++complete;
      EXPECT_EQ(sound_file_problem(target), "") << where << ": " << ending->text();
      if (normal_end) {
        EXPECT_TRUE(read_file(target) == ref.bytes)
            << where << ": a run that ended normally exported something else than the reference";
      }
    } else {
      ++absent;
      EXPECT_FALSE(normal_end) << where << ": ended normally without its export";
    }
    // Only SIGKILL may leave the writer's hidden temporary file behind.
    if (signal_number != SIGKILL) {
      EXPECT_TRUE(left.empty()) << where << ": left " << left.front() << " after " << ending->text();
    } else {
      for (const auto& name : left) EXPECT_EQ(name.rfind('.' + run.file_name + '.', 0), 0u) << name;
    }
  };
  for (int i = 0; i < moments && !HasFatalFailure(); ++i) {
    // From the start to half as long again as an uninterrupted run, so that the last
    // moments fall after its end even on a busy machine.
    const Reference& ref = reference(export_runs[static_cast<std::size_t>(i) % export_runs.size()]);
    try_moment(i, std::chrono::duration_cast<Clock::duration>(ref.wall * 1.5 * i / (moments - 1)));
  }
  // When the machine's load changed since the reference runs, most moments can fall after
  // the end (or before the set-up): add moments inside the stretch where signals were seen
  // to land in order (or the first third of the reference), until a third ended in order.
  for (int extra = 0; signal_number != SIGKILL && ended_in_order <= moments / 3 &&
                      extra < 3 * moments && !HasFatalFailure();
       ++extra) {
    const ExportRun& run = export_runs[static_cast<std::size_t>(extra) % export_runs.size()];
    const auto seen = latest_in_order.find(run.program);
    const Clock::duration inside =
        seen != latest_in_order.end() ? seen->second : reference(run).wall / 3;
    try_moment(extra, inside * (1 + extra % 9) / 10);
  }
  // And when the load grew since the reference runs, every moment can fall before the
  // commit: add moments from the export's appearance until one found it whole.
  for (int extra = 0; complete == 0 && extra < moments && !HasFatalFailure(); ++extra) {
    try_moment(extra, extra * 1ms, true);
  }
  RecordProperty("exports_complete", complete);
  RecordProperty("exports_absent", absent);
  RecordProperty("ended_in_order", ended_in_order);
  // The moments must really fall on both sides of the commit, and most catchable signals
  // inside the run, or the test shows little.
  EXPECT_GT(complete, 0);
  EXPECT_GT(absent, 0);
  if (signal_number != SIGKILL) {
    EXPECT_GT(ended_in_order, moments / 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, HeadlessExportKilled,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGKILL),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// ---- terminal ---------------------------------------------------------------------------

/// The program's terminal: an 80x25 tmux pane on a server of its own, so that the tests can
/// run side by side.
class Pane {
 public:
  explicit Pane(const std::string& command) : session_(command) {}
  /// The pane's terminal modes that a full-screen program changes and must put back.
  std::string modes() const {
    return trimmed(session_.format("alternate #{alternate_on} cursor #{cursor_flag} keypad #{keypad_flag} "
                                   "cursor-keys #{keypad_cursor_flag} mouse #{mouse_any_flag} "
                                   "insert #{insert_flag} wrap #{wrap_flag} origin #{origin_flag}"));
  }
  pid_t leader() const { return static_cast<pid_t>(std::atoi(session_.format("#{pane_pid}").c_str())); }
  std::string screen() const { return session_.tmux("capture-pane -p"); }

 private:
  platform::terminal::testing::TmuxSession session_;
};

const std::vector<std::string> terminal_programs = {"morvante", "kestrune", "taskilor"};

class TerminalKilled : public ::testing::TestWithParam<int> {};

TEST_P(TerminalKilled, TerminalIsRestoredAndNothingIsLeft) {
  const int signal_number = GetParam();
  int in_order = 0;
  for (int i = 0; i < moments; ++i) {
    const std::string& program = terminal_programs[static_cast<std::size_t>(i) % terminal_programs.size()];
    const fs::path binary = test_support::program_path(program);
    // Dense at the start, where the terminal is being taken over, then out to 2 s of
    // drawing and playing.
    const auto delay = std::chrono::duration_cast<Clock::duration>(
        2000ms * std::pow(static_cast<double>(i) / (moments - 1), 2));
    const std::string where = program + " at moment " + std::to_string(i) + " (" +
                              std::to_string(std::chrono::duration<double, std::milli>(delay).count()) +
                              " ms)";

    ScratchDir dir;
    const fs::path audio = dir.path() / "audio.raw";
    const std::string command = "exec env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + shell_quoted(audio) +
                                " " + shell_quoted(FAULT_RUNNER) + " " + shell_quoted(dir.path()) + " " +
                                shell_quoted(binary) + " --audio=device";
    Pane pane(command);
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "ready"); })) << where << pane.screen();
    const pid_t leader = pane.leader();
    const std::string modes_before = pane.modes();
    if (signal_number == SIGKILL) std::ofstream(dir.path() / "reset");
    std::ofstream(dir.path() / "go");

    ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "pid"); })) << where;
    const pid_t pid = static_cast<pid_t>(std::atoi(read_file(dir.path() / "pid").c_str()));
    // The moment counts from the program's own start, not the runner's fork.
    eventually([&] { return runs_binary(pid, binary) || fs::exists(dir.path() / "status"); }, 5s);
    std::this_thread::sleep_for(delay);
    ::kill(pid, signal_number);

    ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "done"); }, 20s))
        << where << ": still running 20 s after the signal\n" << pane.screen();
    const std::string status = trimmed(read_file(dir.path() / "status"));
    if (status == "exited " + std::to_string(128 + signal_number)) ++in_order;

    const std::string settings_after = read_file(dir.path() / "termios.after");
    if (signal_number != SIGKILL) {
      EXPECT_EQ(settings_after, read_file(dir.path() / "termios.before"))
          << where << ": terminal settings not restored after " << status;
    } else {
      // `reset` puts back sane settings, not necessarily the pane's own: what counts is a
      // terminal that reads lines and echoes them again.
      unsigned lflag = 0;
      const auto at = settings_after.find("lflag ");
      if (at != std::string::npos) lflag = static_cast<unsigned>(std::stoul(settings_after.substr(at + 6), nullptr, 16));
      EXPECT_EQ(lflag & (ICANON | ECHO | ISIG), static_cast<unsigned>(ICANON | ECHO | ISIG))
          << where << ": not a line-reading, echoing terminal after reset: " << settings_after;
    }
    EXPECT_EQ(pane.modes(), modes_before) << where << ": terminal modes not restored after " << status;
    EXPECT_FALSE(fs::exists(dir.path() / "reset-failed")) << where;
    EXPECT_EQ(others_in_session(leader, leader), std::vector<pid_t>{})
        << where << ": processes of the run left behind after " << status;
    EXPECT_EQ(holders_of(audio), std::vector<pid_t>{})
        << where << ": the sound device's file is still open after " << status;
    if (signal_number != SIGKILL) {
      // Caught in order; only a signal that lands before the program has touched the
      // terminal may still kill it outright.
      EXPECT_TRUE(status == "exited " + std::to_string(128 + signal_number) ||
                  status == "signaled " + std::to_string(signal_number))
          << where << ": " << status << "\n" << read_file(dir.path() / "stderr");
    }
  }
  RecordProperty("ended_in_order", in_order);
  if (signal_number != SIGKILL) {
    EXPECT_GT(in_order, moments / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalKilled,
                         ::testing::Values(SIGTERM, SIGHUP, SIGINT, SIGKILL),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
