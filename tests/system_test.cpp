// Whole-system runs of the fixture program through the launcher on the headless host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t timer_hz = 1'193'180;
constexpr std::uint64_t tick_periods = 2'048;

using test_support::read_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Seconds, to nine decimals, of the playback-tick boundary `tick`.
std::string boundary_seconds(std::uint64_t tick) {
  const std::uint64_t nanos = (tick * tick_periods * 1'000'000'000 + timer_hz / 2) / timer_hz;
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%09llu",
                static_cast<unsigned long long>(nanos / 1'000'000'000),
                static_cast<unsigned long long>(nanos % 1'000'000'000));
  return text;
}

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

class Fixture : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work());
    fs::create_directories(root_ / "io");
  }

  fs::path work() const { return root_ / "work"; }

  /// Where a run's standard output goes.
  enum class Out { file, full_disk, closed };

  // Runs the fixture in work() with `args`; stdout and stderr are kept outside work().
  RunResult run(std::vector<std::string> args, Out where = Out::file,
                std::string path = FIXTURE_PATH) {
    const fs::path out = root_ / "io" / "out";
    const fs::path err = root_ / "io" / "err";
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      if (o < 0 || e < 0 || in < 0 || ::chdir(work().c_str()) != 0) ::_exit(127);
      // No controlling terminal: a real host must refuse, never take over the one the
      // tests were started from.
      ::setsid();
      ::dup2(in, 0);
      if (where == Out::file) ::dup2(o, 1);
      if (where == Out::full_disk) ::dup2(::open("/dev/full", O_WRONLY), 1);
      if (where == Out::closed) ::close(1);
      ::dup2(e, 2);
      std::vector<char*> argv;
      argv.push_back(path.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    RunResult r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
  }

  std::vector<std::string> work_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  const test_support::ScratchDir scratch_{"system_test"};
  const fs::path root_ = scratch_.path();
};

// The fixture's screen: row 1 "Fixture ready" yellow on blue (1Eh), the key line on
// row 3 bright white on red (4Fh), everything else blank in 07h.
void expect_screen(const std::string& dump, const std::string& row3_text, int row3_cells,
                   const std::string& cursor_line) {
  const auto lines = lines_of(dump);
  ASSERT_EQ(lines.size(), 51u) << dump;
  EXPECT_EQ(lines[0], "Fixture ready" + std::string(67, ' '));
  EXPECT_EQ(lines[1], std::string(80, ' '));
  EXPECT_EQ(lines[2], row3_text + std::string(80 - row3_text.size(), ' '));
  for (int row = 4; row <= 25; ++row) EXPECT_EQ(lines[row - 1], std::string(80, ' ')) << row;
  EXPECT_EQ(lines[25], repeat("1E", 13) + repeat("07", 67));
  EXPECT_EQ(lines[26], repeat("07", 80));
  EXPECT_EQ(lines[27], repeat("4F", row3_cells) + repeat("07", 80 - row3_cells));
  for (int row = 4; row <= 25; ++row) EXPECT_EQ(lines[24 + row], repeat("07", 80)) << row;
  EXPECT_EQ(lines[50], cursor_line);
}

TEST_F(Fixture, DrawsAnswersAScriptedKeyAndEnds) {
  const RunResult r = run({"--headless", "--keys=F1@0.5,Esc@1", "--screen-dump=before.txt@0.25",
                     "--screen-dump=between.txt@0.75", "--screen-dump=end.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(work_files(), (std::vector<std::string>{"before.txt", "between.txt", "end.txt"}));

  const auto before = lines_of(read_file(work() / "before.txt"));
  ASSERT_EQ(before.size(), 51u);
  EXPECT_EQ(before[2], std::string(80, ' '));
  EXPECT_EQ(before[25], repeat("1E", 13) + repeat("07", 67));
  EXPECT_EQ(before[50], "cursor 1 14 hidden");

  // F1: NUL and scan code 59, as number texts with their leading blanks.
  expect_screen(read_file(work() / "between.txt"), "Key 0 59", 11, "cursor 3 12 hidden");
  // Esc (27) over it: the two cells past the shorter text keep the old red blanks; the
  // end shows the cursor again where it stands.
  expect_screen(read_file(work() / "end.txt"), "Key 27", 11, "cursor 3 10 shown");
}

TEST_F(Fixture, AScriptThatRunsOutEndsTheRunAndStillWritesTheDump) {
  const RunResult r = run({"--headless", "--keys=F1@0.5", "--screen-dump=end.txt"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("no scripted key left"), std::string::npos) << r.err;
  expect_screen(read_file(work() / "end.txt"), "Key 0 59", 11, "cursor 3 12 shown");
  EXPECT_EQ(work_files(), (std::vector<std::string>{"end.txt"}));
}

TEST_F(Fixture, AKeyThatChangedTheScreenIsNotNamedAsDropped) {
  const RunResult r = run({"--headless", "--keys=F1@0.5"});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err.find("F1@0.5"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("dropped"), std::string::npos) << r.err;
}

// The music box flushes the keys typed ahead of its key bar: F10 at 0 s is thrown away and
// the run waits until the script's idle limit; the message names that key and only it.
TEST_F(Fixture, TheMusicBoxDropsAKeyAtTheStartAndTheEndSaysWhich) {
  // The run happens in its own folder: the path must not depend on where the test runs.
  const std::string kestrune = fs::absolute(test_support::program_path("kestrune")).string();
  const RunResult dropped = run({"--headless", "--keys=F10@0,F6@0.5"}, Out::file, kestrune);
  EXPECT_EQ(dropped.status, 4) << dropped.err;
  EXPECT_NE(dropped.err.find("dropped unread or ignored): F10@0 ("), std::string::npos) << dropped.err;
  EXPECT_EQ(dropped.err.find("F6@0.5"), std::string::npos) << "F6 lit its key: " << dropped.err;
  EXPECT_EQ(std::count(dropped.err.begin(), dropped.err.end(), '\n'), 1) << dropped.err;
  // A moment later the same key is read and ends the run.
  const RunResult read = run({"--headless", "--keys=F10@0.1"}, Out::file, kestrune);
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.err, "");
}

TEST_F(Fixture, NoKeysAtAllNeverHangs) {
  const RunResult r = run({"--headless"});
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("no scripted key left"), std::string::npos) << r.err;
}

TEST_F(Fixture, TraceOfOneToneForOneClockTick) {
  // F2 exactly on playback tick 292's boundary: the tone's entry starts at the next
  // tick, 2711 = floor(1193180 / 440), 33 playback ticks for one clock tick, then the
  // queue runs dry and the speaker goes off.
  const RunResult r = run({"--headless", "--keys=F2@" + boundary_seconds(292) + ",Esc@1",
                     "--trace=tone.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work() / "tone.txt"), "293\tnote\t2711\t33\n326\tstop\n");
}

TEST_F(Fixture, ARunTimeErrorReportsOnTheConsoleWithStatusOne) {
  const RunResult r = run({"--headless", "--keys=F3@0.5", "--screen-dump=end.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind("\r\nIllegal function call in module FIXTURE1 at address ", 0), 0u)
      << r.out;
  EXPECT_EQ(r.out.find("Hit any key"), std::string::npos);  // no keyboard to answer it
  EXPECT_TRUE(fs::exists(work() / "end.txt"));
}

// Every signal whose default action ends a process ends a headless run in order: nothing
// is written, the status is 128 + N, and stderr says which signal in the words every host
// uses.
struct EndingSignal {
  int number;
  const char* name;
};
const EndingSignal ending_signals[] = {
    {SIGTERM, "SIGTERM"},   {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"},   {SIGUSR2, "SIGUSR2"},     {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"},
    {SIGSTKFLT, "SIGSTKFLT"}, {SIGXCPU, "SIGXCPU"},   {SIGXFSZ, "SIGXFSZ"}, {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},   {SIGPOLL, "SIGPOLL"},     {SIGPWR, "SIGPWR"},   {34, "SIGRTMIN"},
    {35, "SIGRTMIN+1"},     {49, "SIGRTMIN+15"},      {50, "SIGRTMAX-14"},  {63, "SIGRTMAX-1"},
    {64, "SIGRTMAX"},
};

TEST_F(Fixture, EverySignalThatWouldEndTheProcessEndsTheRunInOrder) {
  for (const EndingSignal& sig : ending_signals) {
    ::setenv("FIXTURE_SIGNAL", std::to_string(sig.number).c_str(), 1);
    const RunResult r = run({"--headless", "--keys=F4@0.5,Esc@1", "--screen-dump=end.txt",
                             "--trace=trace.txt", "--export=sound.wav"});
    ::unsetenv("FIXTURE_SIGNAL");
    EXPECT_EQ(r.status, 128 + sig.number) << sig.name << ": " << r.err;
    EXPECT_EQ(r.err, std::string("headless_fixture: ended by ") + sig.name + "\n");
    EXPECT_TRUE(work_files().empty()) << sig.name << ": " << work_files().front();
  }
}

// Standard output that cannot be written (a full disk, a closed descriptor) is said in one
// line on stderr with a status that is not 0, as GNU programs do.
TEST_F(Fixture, HelpAndVersionThatCannotBeWrittenAreAnError) {
  for (const Out where : {Out::full_disk, Out::closed}) {
    for (const char* option : {"--help", "--version"}) {
      const RunResult r = run({option}, where);
      EXPECT_EQ(r.status, 3) << option;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.err.rfind("headless_fixture: cannot write to standard output: ", 0), 0u) << r.err;
    }
  }
  EXPECT_NE(run({"--help"}, Out::full_disk).err.find("no space left on device"), std::string::npos);
}

TEST_F(Fixture, AnErrorReportThatCannotBeWrittenIsSaidOnStderr) {
  const RunResult r = run({"--headless", "--keys=F3@0.5", "--screen-dump=end.txt"}, Out::full_disk);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "headless_fixture: cannot write to standard output: no space left on device\n");
  // The other outputs are written all the same.
  EXPECT_TRUE(fs::exists(work() / "end.txt"));
}

TEST_F(Fixture, HelpListsTheOptionsAndExitStatuses) {
  const RunResult r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* text : {"--window", "--audio=auto|device|none", "--audio-buffer=N",
                           "--headless", "--keys=SCRIPT", "--export=FILE", "--rate=HZ",
                           "--trace=FILE", "--screen-dump=FILE[@S]", "--volume=N",
                           "0 normal end", "1 run-time error", "2 bad option", "3 cannot start",
                           "4 headless key script", "128+N"}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(run({"--version"}).status, 0);
}


TEST_F(Fixture, ExportAtTheRateAndLevelAskedForEndingWithTheRun) {
  const RunResult r = run({"--headless", "--keys=F2@0.5,Esc@1", "--export=tone.wav",
                           "--rate=8000", "--volume=50"});
  ASSERT_EQ(r.status, 0) << r.err;
  SF_INFO info{};
  SNDFILE* file = sf_open((work() / "tone.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  std::vector<float> s(static_cast<std::size_t>(info.frames));
  sf_readf_float(file, s.data(), info.frames);
  sf_close(file);
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_EQ(info.channels, 1);
  // The run ends on Esc at 1 s: 8000 samples.
  EXPECT_EQ(info.frames, 8000);
  float peak = 0;
  for (float x : s) peak = std::max(peak, std::fabs(x));
  EXPECT_GT(peak, 0.1f);  // half the default peak of 0.25
  EXPECT_LT(peak, 0.15f);
  float early = 0;
  for (std::size_t i = 0; i < 3900; ++i) early = std::max(early, std::fabs(s[i]));
  EXPECT_LT(early, 0.001f);  // nothing before the key at 0.5 s
  EXPECT_EQ(work_files(), (std::vector<std::string>{"tone.wav"}));
}


TEST_F(Fixture, ARealHostThatCannotStartSaysWhyInOneLine) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--audio=none"}, {"--audio=device"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("headless_fixture: ", 0), 0u) << r.err;
  }
  EXPECT_TRUE(work_files().empty());
}

struct BadRun {
  std::vector<std::string> args;
  const char* names;
};

class FixtureBadInput : public Fixture, public testing::WithParamInterface<BadRun> {};

TEST_P(FixtureBadInput, OneLineStatusTwoNothingWritten) {
  fs::create_directories(work() / "folder");
  std::ofstream(work() / "plain") << "x";
  const RunResult r = run(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err.rfind("headless_fixture: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(GetParam().names), std::string::npos) << r.err;
  EXPECT_EQ(work_files(), (std::vector<std::string>{"folder", "plain"}));
  EXPECT_TRUE(fs::is_empty(work() / "folder"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixtureBadInput,
    testing::Values(
        BadRun{{"--bogus"}, "unknown option \"--bogus\""},
        BadRun{{"--headless", "--keys=F1@1,Q9@2", "--screen-dump=d.txt"},
               "entry 2 \"Q9@2\" (at character 6): unknown key name \"Q9\""},
        BadRun{{"--headless", "--keys=F1@2,F2@1", "--trace=t.txt"}, "before the previous key"},
        BadRun{{"--headless", "--screen-dump=missing/d.txt"}, "no folder"},
        BadRun{{"--headless", "--screen-dump=plain/d.txt"}, "no folder"},
        BadRun{{"--headless", "--trace=folder"}, "it is a folder"},
        BadRun{{"--headless", "--trace=d.txt", "--screen-dump=d.txt"}, "named for two outputs"},
        BadRun{{"--export=a.wav"}, "--export works only with --headless"},
        BadRun{{"--headless", "--export=a.mp3"}, "must end in .wav or .flac"},
        BadRun{{"--headless", "--export=missing/a.flac"}, "--export: cannot write"},
        BadRun{{"--window", "--headless"}, "do not go together"},
        BadRun{{"--headless", "stray"}, "unexpected argument \"stray\""}));

}  // namespace
