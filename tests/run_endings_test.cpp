// How every command's run ends when a signal comes, in each phase a run spends its time
// in: reading its calls, playing in real time, rendering an export, and writing the
// outputs at the end. Each command is the built binary run as a user runs it, held in the
// phase by a FIFO or by a long piece, and the signal sent once the phase is seen through
// /proc. An ended run leaves every output as it was and makes none, with nothing hidden
// left beside them; not even SIGKILL leaves anything.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/process.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using test_support::eventually;
using test_support::null_input;
using test_support::Process;
using test_support::read_file;
using test_support::ScratchDir;
using namespace std::chrono_literals;

enum class Phase {
  reading,    // speaker waits for its next line from a FIFO it holds open
  playing,    // a real-time run sounds (silently: --audio=none)
  rendering,  // an export is being rendered: its unnamed file grows
  writing,    // the end writes an output to a FIFO whose reader has stopped reading
  finishing,  // every call of a long file read: the end writes long outputs to files
};

const char* phase_name(Phase phase) {
  switch (phase) {
    case Phase::reading: return "reading";
    case Phase::playing: return "playing";
    case Phase::rendering: return "rendering";
    case Phase::writing: return "writing";
    case Phase::finishing: return "writing long files";
  }
  return "?";
}

// Hours of music in one call, and a short piece of many notes (a trace and a plot of
// tens of kilobytes, more than a pipe of one page holds).
const std::string hours = "T32 L1 O1 " + std::string(2000, 'C');
const std::string many_notes = "T255 L64 " + std::string(4000, 'C');

struct Row {
  const char* what;
  const char* command;
  // DIR/ stands for the run's folder, FIFO for the FIFO in it (FIFO.svg: one of that name).
  std::vector<std::string> arguments;
  Phase phase;
  // The files the run would write; the first one is there before the run.
  std::vector<std::string> outputs;
};

const std::vector<Row> rows = {
    {"speaker reading a FIFO, every output", "speaker",
     {"--headless", "--file=FIFO", "--export=DIR/s.wav", "--export=DIR/s.mid", "--trace=DIR/s.tsv",
      "--plot=DIR/s.svg"},
     Phase::reading, {"s.tsv", "s.wav", "s.mid", "s.svg"}},
    {"speaker playing in real time", "speaker", {"--audio=none", "--quiet", hours}, Phase::playing, {}},
    {"speaker rendering a FLAC export", "speaker",
     {"--headless", "--export=DIR/s.flac", "--trace=DIR/s.tsv", "--plot=DIR/s.svg", hours}, Phase::rendering,
     {"s.svg", "s.flac", "s.tsv"}},
    {"speaker writing a plot", "speaker",
     {"--headless", "--plot=FIFO.svg", "--export=DIR/s.wav", "--trace=DIR/s.tsv", many_notes}, Phase::writing,
     {"s.wav", "s.tsv"}},
    {"speaker writing a trace", "speaker",
     {"--headless", "--trace=FIFO", "--export=DIR/s.mid", "--plot=DIR/s.svg", many_notes}, Phase::writing,
     {"s.mid", "s.svg"}},
    // 200,000 notes, played in a blink: the plot alone is megabytes, written after the
    // last call.
    {"speaker writing a long plot and trace", "speaker",
     {"--headless", "--file=DIR/calls.txt", "--plot=DIR/s.svg", "--trace=DIR/s.tsv"}, Phase::finishing,
     {"s.svg", "s.tsv"}},
    {"speaker writing a long PDF plot", "speaker", {"--headless", "--file=DIR/calls.txt", "--plot=DIR/s.pdf"},
     Phase::finishing, {"s.pdf"}},
    {"speaker writing a PDF plot", "speaker", {"--headless", "--plot=FIFO.pdf", "--trace=DIR/s.tsv", many_notes},
     Phase::writing, {"s.tsv"}},
    {"kestrune rendering a FLAC export", "kestrune",
     {"--headless", "--keys=F1@0,F10@36000", "--export=DIR/k.flac", "--trace=DIR/k.tsv", "--screen-dump=DIR/k.txt"},
     Phase::rendering, {"k.txt", "k.flac", "k.tsv"}},
    {"kestrune writing a screen dump", "kestrune",
     {"--headless", "--keys=F1@0,F10@5", "--screen-dump=FIFO", "--export=DIR/k.wav", "--trace=DIR/k.tsv"},
     Phase::writing, {"k.wav", "k.tsv"}},
    {"morvante writing a trace", "morvante",
     {"--headless", "--trace=FIFO", "--export=DIR/m.wav", "--plot=DIR/m.svg", "--screen-dump=DIR/m.txt"},
     Phase::writing, {"m.txt", "m.wav", "m.svg"}},
    {"taskilor writing a screen dump", "taskilor",
     {"--headless", "--screen-dump=FIFO", "--export=DIR/t.flac", "--export=DIR/t.mid", "--trace=DIR/t.tsv"},
     Phase::writing, {"t.tsv", "t.flac", "t.mid"}},
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path().filename());
  std::sort(found.begin(), found.end());
  return found;
}

// The FIFO's name in the run's folder: "fifo", with the ending its option asks for.
std::string fifo_of(const Row& row) {
  for (const std::string& a : row.arguments) {
    if (const auto at = a.find("=FIFO"); at != std::string::npos) return "fifo" + a.substr(at + 5);
  }
  return "fifo";
}

// The words of a run of `row` in `dir`.
std::vector<std::string> words_of(const Row& row, const ScratchDir& dir) {
  std::vector<std::string> words = {test_support::program_path(row.command)};
  for (std::string a : row.arguments) {
    if (const auto at = a.find("DIR/"); at != std::string::npos) a.replace(at, 3, dir.path().string());
    if (const auto at = a.find("=FIFO"); at != std::string::npos) a = a.substr(0, at + 1) + (dir / fifo_of(row));
    words.push_back(a);
  }
  return words;
}

class RunEndings : public testing::TestWithParam<int> {};

TEST_P(RunEndings, EverySignalEndsEveryPhaseInOrderAndWritesNothing) {
  const int sig = GetParam();
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.what) + " (" + phase_name(row.phase) + ")");
    ScratchDir dir("run_endings");
    ASSERT_EQ(::mkfifo((dir / fifo_of(row)).c_str(), 0600), 0);
    if (!row.outputs.empty()) std::ofstream(dir.path() / row.outputs.front()) << "the old take";
    std::ofstream(dir.path() / "err").flush();
    // The FIFO's other end: calls are written into it, or an output is read from it, by
    // this test; it is held open to the end either way.
    int fifo = -1;
    const std::string calls = [] {
      std::string text = "T255\n";
      for (int i = 0; i < 200'000; ++i) text += "L64 C\n";
      return text;
    }();
    if (row.phase == Phase::finishing) {
      std::ofstream(dir.path() / "calls.txt") << calls;
    } else if (row.phase == Phase::reading) {
      fifo = ::open((dir / fifo_of(row)).c_str(), O_RDWR | O_CLOEXEC);
      const std::string line = "T255 L64 CDEFG\n";
      ASSERT_EQ(::write(fifo, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    } else if (row.phase == Phase::writing) {
      fifo = ::open((dir / fifo_of(row)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(::fcntl(fifo, F_SETPIPE_SZ, 4096), 0);
    }
    const std::vector<std::string> before = names_in(dir.path());
    Process run(words_of(row, dir), null_input, dir / "err");
    ASSERT_GT(run.pid(), 0);
    ASSERT_TRUE(eventually([&] { return run.catches(sig); }, 10s)) << "no handler installed: " << read_file(dir / "err");
    switch (row.phase) {
      case Phase::reading:
        // The line read and played: it waits for the next one.
        ASSERT_TRUE(eventually([&] { return run.bytes_read() > 0 && run.waiting_in() == "do_sys_poll"; }, 10s))
            << "waits in " << run.waiting_in();
        break;
      case Phase::playing:
        ASSERT_TRUE(eventually([&] { return run.waiting_in() == "do_sys_poll"; }, 10s))
            << "waits in " << run.waiting_in();
        break;
      case Phase::rendering:
        ASSERT_TRUE(eventually([&] { return run.bytes_open_below(dir.path()) > 100'000; }, 20s))
            << "renders nothing";
        break;
      case Phase::writing: {
        // The pipe full and the writer waiting for room.
        int held = 0;
        ASSERT_TRUE(eventually(
            [&] { return ::ioctl(fifo, FIONREAD, &held) == 0 && held >= 4096 && run.waiting_in() == "do_sys_poll"; },
            20s))
            << "holds " << held << ", waits in " << run.waiting_in();
        break;
      }
      case Phase::finishing:
        // Read to the end: what is left is the end's writing.
        ASSERT_TRUE(eventually([&] { return run.bytes_read() >= calls.size(); }, 20s)) << "reads nothing";
        break;
    }
    ::kill(run.pid(), sig);
    EXPECT_EQ(run.exit_status(), 128 + sig);
    if (fifo >= 0) ::close(fifo);
    // Ctrl+C at speaker is the user's own doing and says nothing; every other end one line.
    const bool quiet = sig == SIGINT && std::string(row.command) == "speaker";
    EXPECT_EQ(read_file(dir / "err"),
              quiet ? "" : std::string(row.command) + ": ended by SIG" + ::sigabbrev_np(sig) + "\n");
    EXPECT_EQ(names_in(dir.path()), before) << "an output made, or something left beside them";
    if (!row.outputs.empty()) {
      EXPECT_TRUE(read_file(dir.path() / row.outputs.front()) == "the old take") << "the old file replaced";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, RunEndings, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string("SIG") + ::sigabbrev_np(info.param); });

// SIGKILL cannot be caught: what is being written must have no name until it is put in
// place, so nothing is left in the user's folder, whatever was asked for.
TEST(RunKilled, SigkillWhileRenderingLeavesNothingBehind) {
  for (const Row& row : rows) {
    if (row.phase != Phase::rendering) continue;
    SCOPED_TRACE(row.what);
    ScratchDir dir("run_endings");
    std::ofstream(dir.path() / row.outputs.front()) << "the old take";
    std::ofstream(dir.path() / "err").flush();
    const std::vector<std::string> before = names_in(dir.path());
    Process run(words_of(row, dir), null_input, dir / "err");
    ASSERT_TRUE(eventually([&] { return run.bytes_open_below(dir.path()) > 100'000; }, 20s))
        << "renders nothing";
    ::kill(run.pid(), SIGKILL);
    EXPECT_EQ(run.exit_status(), -SIGKILL);
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_TRUE(read_file(dir.path() / row.outputs.front()) == "the old take") << "the old file replaced";
  }
}

}  // namespace
