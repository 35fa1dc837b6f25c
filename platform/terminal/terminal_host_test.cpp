// The terminal host in a real terminal (a tmux pane), through the fixture program.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>
#include <termios.h>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace platform::terminal {
namespace {

using testing::eventually;
using testing::exit_status;
using testing::exists;
using testing::shell_quoted;
using testing::read_file;
using test_support::ScratchDir;
using testing::shows;
using testing::TmuxSession;

const std::string fixture = TERMINAL_FIXTURE;

/// What the pane runs: the terminal modes before and after, the exit status, stderr.
std::string wrapped(const ScratchDir& dir, const std::string& environment,
                    const std::string& arguments = "") {
  return testing::watched(dir, "env " + environment + " LANG=C.UTF-8 " + fixture + " " + arguments);
}

bool ready(const TmuxSession& pane) {
  return eventually([&] { return pane.line(1).starts_with("Fixture ready"); });
}

/// Appends to `seen` whatever the terminal's other end `master` has ready to read, without
/// waiting for more.
void take_waiting(int master, std::string& seen) {
  char buffer[4096];
  pollfd p{master, POLLIN, 0};
  while (::poll(&p, 1, 0) == 1) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
}

/// Ends the fixture with its q key; its exit status.
int quit(const TmuxSession& pane, const ScratchDir& dir) {
  pane.text("q");
  return exit_status(dir);
}

/// A run of cells as the pane shows them, and the look of its first cell where a case says.
struct ColourCell {
  int row, column;
  std::string text;
  int foreground, background;
  std::optional<bool> bold = std::nullopt, blink = std::nullopt;
};

struct ColourCase {
  const char* name;
  const char* environment;
  std::vector<ColourCell> cells;
  friend std::ostream& operator<<(std::ostream& out, const ColourCase& c) { return out << c.environment; }
};

class TerminalColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(TerminalColours, CellsShowThePcColoursAsTheTerminalCan) {
  ScratchDir dir;
  TmuxSession pane(wrapped(dir, GetParam().environment));
  ASSERT_TRUE(ready(pane));
  const auto screen = pane.cells();
  for (const ColourCell& cell : GetParam().cells) {
    EXPECT_TRUE(shows(screen, cell.row, cell.column, cell.text, cell.foreground, cell.background));
    const auto& shown = screen[cell.row - 1][cell.column - 1];
    if (cell.bold) {
      EXPECT_EQ(shown.bold, *cell.bold) << cell.row << "," << cell.column;
    }
    if (cell.blink) {
      EXPECT_EQ(shown.blink, *cell.blink) << cell.row << "," << cell.column;
    }
  }
  // The last cell was written without scrolling anything.
  EXPECT_TRUE(shows(pane.cells(), 1, 1, "Fixture ready", screen[0][0].foreground,
                    screen[0][0].background))
      << "nothing scrolled";
  EXPECT_FALSE(pane.cursor_visible());
  EXPECT_EQ(quit(pane, dir), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Terms, TerminalColours,
    ::testing::Values(
        // 1Fh: bright white (231) on blue (19); 1Eh: yellow (227) full and left half blocks;
        // 60h: black (16) on brown (130); 9Ch: blinking light red (203) on blue; the last
        // cell of the screen, blue on light grey.
        ColourCase{"Indexed256", "TERM=tmux-256color",
                   {{1, 1, "Fixture ready" + std::string(67, ' '), 231, 19},
                    {2, 1, "\u2588\u258C", 227, 19},
                    {2, 3, std::string(78, ' '), 248, 16},
                    {3, 1, "brown", 16, 130, std::nullopt, false},
                    {4, 1, "blink", 203, 19, std::nullopt, true},
                    {25, 80, "Z", 19, 248}}},
        // Where the terminal takes direct colour, the palette's exact values.
        ColourCase{"DirectColour", "TERM=tmux-256color COLORTERM=truecolor",
                   {{3, 1, "brown", testing::rgb(0, 0, 0), testing::rgb(0xAA, 0x55, 0)},
                    {2, 1, "\u2588", testing::rgb(0xFF, 0xFF, 0x55), testing::rgb(0, 0, 0xAA)}}},
        // Eight colours show bright as bold. 1Fh: bold white (7) on blue (4); 60h: black (0)
        // on brown, which is ANSI 3.
        ColourCase{"EightColours", "TERM=xterm",
                   {{1, 1, "Fixture ready", 7, 4, true}, {3, 1, "brown", 0, 3, false}}}),
    [](const ::testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

struct KeyCase {
  const char* tmux_keys;  // as send-keys names them
  const char* shown;      // the fixture's line for that key
};

TEST(TerminalHost, KeysBecomePcKeystrokes) {
  ScratchDir dir;
  // A longer Esc delay than the default, so that a busy machine cannot split Esc and 6.
  TmuxSession pane(wrapped(dir, "TERM=tmux-256color ESCDELAY=300"));
  ASSERT_TRUE(ready(pane));
  const KeyCase cases[] = {
      {"F6", "kind 0 char 0 scan 64"},       {"F10", "kind 0 char 0 scan 68"},
      {"F1", "kind 0 char 0 scan 59"},       {"S-F2", "kind 0 char 0 scan 85"},
      {"C-F3", "kind 0 char 0 scan 96"},     {"M-F4", "kind 0 char 0 scan 107"},
      {"F12", "kind 0 char 0 scan 134"},     {"Escape 6", "kind 0 char 0 scan 64"},
      {"Escape 0", "kind 0 char 0 scan 68"}, {"C-c", "kind 0 char 3 scan 46"},
      {"Enter", "kind 0 char 13 scan 28"},   {"Up", "kind 0 char 0 scan 72"},
      {"DC", "kind 0 char 0 scan 83"},       {"IC", "kind 0 char 0 scan 82"},
      {"M-x", "kind 0 char 0 scan 45"},      {"C-Left", "kind 0 char 0 scan 115"},
      {"Tab", "kind 0 char 9 scan 15"},      {"BSpace", "kind 0 char 8 scan 14"},
      {"Escape", "kind 0 char 27 scan 1"},   {"a", "kind 0 char 97 scan 30"},
  };
  int count = 0;
  for (const auto& c : cases) {
    pane.keys(c.tmux_keys);
    const std::string expected = "key " + std::to_string(++count) + " " + c.shown;
    EXPECT_TRUE(eventually([&] { return pane.line(5).starts_with(expected); }, 5))
        << c.tmux_keys << ": " << pane.line(5);
    // Each key on its own, so a lone Esc is not taken as the start of the next key.
    if (!pane.line(5).starts_with(expected)) count = std::atoi(pane.line(5).c_str() + 4);
  }
  // UTF-8 typed text: e acute is code page 437's 130.
  pane.text("\u00e9");
  EXPECT_TRUE(eventually([&] { return pane.line(5).find("char 130 scan 0") != std::string::npos; }));
  EXPECT_EQ(quit(pane, dir), 0);
}

TEST(TerminalHost, EscDelayDecidesWhetherEscThenADigitIsAFunctionKey) {
  {
    // ESCDELAY=1000: a person's pace between Esc and 6 still gives F6.
    ScratchDir dir;
    TmuxSession pane(wrapped(dir, "TERM=tmux-256color ESCDELAY=1000"));
    ASSERT_TRUE(ready(pane));
    pane.keys("Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    pane.text("6");
    EXPECT_TRUE(eventually([&] { return pane.line(5).starts_with("key 1 kind 0 char 0 scan 64"); }))
        << pane.line(5);
    EXPECT_EQ(quit(pane, dir), 0);
  }
  {
    // The default delay: once Esc has arrived on its own, a 6 is just a 6.
    ScratchDir dir;
    TmuxSession pane(wrapped(dir, "TERM=tmux-256color"));
    ASSERT_TRUE(ready(pane));
    pane.keys("Escape");
    EXPECT_TRUE(eventually([&] { return pane.line(5).starts_with("key 1 kind 0 char 27 scan 1"); }))
        << pane.line(5);
    pane.text("6");
    EXPECT_TRUE(eventually([&] { return pane.line(5).starts_with("key 2 kind 0 char 54 scan 7"); }))
        << pane.line(5);
    EXPECT_EQ(quit(pane, dir), 0);
  }
}

TEST(TerminalHost, NormalEndRestoresTheModesAndLeavesTheScreen) {
  ScratchDir dir;
  TmuxSession pane(wrapped(dir, "TERM=tmux-256color"));
  ASSERT_TRUE(ready(pane));
  EXPECT_EQ(quit(pane, dir), 0);
  EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before"));
  EXPECT_TRUE(pane.cursor_visible());
  // No alternate screen: the last picture stays, and the cursor where the program put it.
  EXPECT_TRUE(pane.line(1).starts_with("Fixture ready"));
  EXPECT_EQ(pane.cursor(), (std::pair<int, int>{23, 1}));
}

TEST(TerminalHost, EndingSignalsEndInOrder) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    ScratchDir dir;
    TmuxSession pane(wrapped(dir, "TERM=tmux-256color"));
    ASSERT_TRUE(ready(pane));
    const int pid = pane.child_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, sig), 0);
    EXPECT_EQ(exit_status(dir), 128 + sig) << "signal " << sig;
    EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before")) << "signal " << sig;
    EXPECT_TRUE(pane.cursor_visible()) << "signal " << sig;
    EXPECT_NE(read_file(dir / "err").find("ended by SIG"), std::string::npos);
  }
}

TEST(TerminalHost, CrashStillRestoresTheTerminal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps the crash signals for itself and reports instead";
#endif
  // c: SIGSEGV sent to itself; n: a real fault (a write through a null pointer).
  for (const char* key : {"c", "n"}) {
    ScratchDir dir;
    TmuxSession pane(wrapped(dir, "TERM=tmux-256color"));
    ASSERT_TRUE(ready(pane));
    pane.text(key);
    EXPECT_EQ(exit_status(dir), 128 + SIGSEGV) << key;
    EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before")) << key;
    EXPECT_TRUE(pane.cursor_visible()) << key;
  }
}

TEST(TerminalHost, StopFromOutsideHandsTheTerminalBackAndRedrawsOnContinue) {
  // A shell with job control around the program, as a user's shell is: it notes the stop,
  // records the modes, waits for the go-ahead and continues the program with fg.
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "go").c_str(), 0600), 0);
  const std::string script =
      "set -m; stty -g > " + dir / "before" + "; env LANG=C.UTF-8 TERM=tmux-256color " + fixture +
      "; s=$?; if [ $s = 148 ]; then stty -g > " + dir / "during" + "; read x < " + dir / "go" +
      "; fg > /dev/null; s=$?; fi; stty -g > " + dir / "after" + "; echo $s > " + dir / "status" +
      "; sleep 60";
  TmuxSession pane("bash -c " + shell_quoted(script));
  ASSERT_TRUE(ready(pane));
  const int pid = pane.child_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTSTP), 0);
  EXPECT_TRUE(eventually([&] { return testing::holds_line(dir / "during"); }))
      << "the program did not stop";
  EXPECT_EQ(testing::process_state(pid), 'T');
  EXPECT_EQ(read_file(dir / "during"), read_file(dir / "before")) << "handed back while stopped";
  EXPECT_TRUE(pane.cursor_visible()) << "handed back while stopped";
  // The shell writes meanwhile; then it continues the program.
  std::ofstream(dir / "go") << "\n";
  EXPECT_TRUE(eventually([&] { return testing::process_state(pid) != 'T'; }));
  EXPECT_TRUE(eventually([&] { return !pane.cursor_visible(); })) << "the image's cursor again";
  EXPECT_TRUE(pane.line(1).starts_with("Fixture ready"));
  EXPECT_TRUE(pane.line(3).starts_with("brown"));
  pane.keys("F6");
  EXPECT_TRUE(eventually([&] { return pane.line(5).find("scan 64") != std::string::npos; }))
      << "raw mode again: " << pane.line(5);
  EXPECT_EQ(quit(pane, dir), 0);
  EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before"));
}

TEST(TerminalHost, ShrunkBelowTheScreenShowsANoticeThenRedraws) {
  ScratchDir dir;
  TmuxSession pane(wrapped(dir, "TERM=tmux-256color"));
  ASSERT_TRUE(ready(pane));
  const auto before = pane.lines(true);
  pane.resize(60, 20);
  EXPECT_TRUE(eventually([&] { return pane.line(1).starts_with("Terminal too small"); }))
      << pane.line(1);
  EXPECT_NE(pane.line(1).find("80x25"), std::string::npos);
  // Time goes on meanwhile (the fixture counts tenths of a second on row 7).
  pane.resize(80, 25);
  EXPECT_TRUE(eventually([&] { return pane.line(1).starts_with("Fixture ready"); }));
  const auto after = pane.lines(true);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t row = 0; row < after.size(); ++row) {
    if (row == 6) continue;  // the time counter
    EXPECT_EQ(after[row], before[row]) << "row " << row + 1;
  }
  EXPECT_EQ(quit(pane, dir), 0);
}

TEST(TerminalHost, RunTimeErrorReportOnScreenThenOnStderr) {
  ScratchDir dir;
  TmuxSession pane(wrapped(dir, "TERM=tmux-256color", "--error"));
  ASSERT_TRUE(ready(pane));
  pane.text("e");
  EXPECT_TRUE(eventually([&] {
    for (const auto& l : pane.lines()) {
      if (l.starts_with("Hit any key to return to system")) return true;
    }
    return false;
  }));
  bool report_on_screen = false;
  for (const auto& l : pane.lines()) {
    report_on_screen |= l.starts_with("Illegal function call in module FIXTURE");
  }
  EXPECT_TRUE(report_on_screen);
  EXPECT_FALSE(exists(dir / "status")) << "waits for the key";
  pane.text("x");
  EXPECT_EQ(exit_status(dir), 1);
  EXPECT_EQ(read_file(dir / "err"),
            "Illegal function call in module FIXTURE at address 0000:0000\n");
  EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before"));
}

TEST(TerminalHost, RedirectedOutputTakesTheReportAndTheScreenStaysOnTheTerminal) {
  ScratchDir dir;
  TmuxSession pane(wrapped(dir, "TERM=tmux-256color", "--error > " + dir / "out"));
  ASSERT_TRUE(ready(pane));
  pane.text("e");
  EXPECT_EQ(exit_status(dir), 1) << "no prompt, no key awaited";
  EXPECT_EQ(read_file(dir / "out"),
            "\r\nIllegal function call in module FIXTURE at address 0000:0000\r\n");
  EXPECT_EQ(read_file(dir / "err"), "");
}

// Standard output that cannot take the report: the host says why, for one line on stderr.
TEST(TerminalHost, AReportThatStandardOutputCannotTakeIsSaid) {
  ScratchDir dir;
  TmuxSession pane(wrapped(dir, "TERM=tmux-256color", "--error > /dev/full"));
  ASSERT_TRUE(ready(pane));
  pane.text("e");
  EXPECT_EQ(exit_status(dir), 1);
  EXPECT_EQ(read_file(dir / "err"), "terminal_fixture: cannot write to standard output: no space left on device\n");
  EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before"));
}

struct Refusal {
  const char* environment;
  int columns, rows;
  const char* says;
};

TEST(TerminalHost, RefusesTerminalsThatCannotServeAndLeavesThemUntouched) {
  const Refusal cases[] = {
      {"TERM=tmux-256color", 79, 25, "80x25"},
      {"TERM=tmux-256color", 80, 24, "80x25"},
      {"TERM=dumb", 80, 25, "dumb"},
      {"TERM=no-such-terminal", 80, 25, "no-such-terminal"},
      {"-u TERM", 80, 25, "TERM"},
      // The pane's LANG is C.UTF-8: the variable that decides is named, and why it fails.
      {"TERM=tmux-256color LC_ALL=C", 80, 25,
       "the locale \"C\" that LC_ALL names is not UTF-8 (LC_ALL overrides LANG=C.UTF-8; unset "
       "LC_ALL or set LC_ALL=C.UTF-8)"},
      {"TERM=tmux-256color LC_CTYPE=xx_NO.UTF-8", 80, 25,
       "the locale \"xx_NO.UTF-8\" that LC_CTYPE names is not installed"},
      {"TERM=tmux-256color LC_ALL=POSIX", 80, 25, "\"POSIX\" that LC_ALL names is not UTF-8"},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    TmuxSession pane(wrapped(dir, c.environment), c.columns, c.rows);
    EXPECT_EQ(exit_status(dir), 3) << c.environment;
    const std::string err = read_file(dir / "err");
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_NE(err.find("--window"), std::string::npos) << err;
    EXPECT_NE(err.find("--headless"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line: " << err;
    EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before"));
    EXPECT_TRUE(pane.cursor_visible());
  }
}

TEST(TerminalHost, RefusesToRunWithoutATerminal) {
  const std::string err =
      test_support::command_output("setsid -w " + fixture + " < /dev/null 2>&1 > /dev/null; echo status $?");
  EXPECT_NE(err.find("no terminal"), std::string::npos) << err;
  EXPECT_NE(err.find("status 3"), std::string::npos) << err;
}

struct LimitedRun {
  bool drew = false;
  int status = -1;
  std::string err;
  bool modes_kept = false;
};

/// Runs the fixture in a terminal of its own with at most `descriptors` open files; quits it
/// with q if it draws.
LimitedRun run_with_descriptor_limit(const ScratchDir& dir, rlim_t descriptors) {
  LimitedRun run;
  int master = -1;
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  const std::string err_path = dir / ("err" + std::to_string(descriptors));
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &ws);
  if (child < 0) return run;
  if (child == 0) {
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    // Only the three standard descriptors stay, whatever the test runner left open.
    ::close_range(3, ~0u, 0);
    ::setenv("TERM", "xterm", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    const struct rlimit limit {descriptors, descriptors};
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::execl(fixture.c_str(), fixture.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct termios before {};
  ::tcgetattr(master, &before);
  std::string seen;
  int status = 0;
  bool ended = false;
  eventually([&] {
    take_waiting(master, seen);
    ended = ::waitpid(child, &status, WNOHANG) == child;
    return ended || seen.find("Fixture ready") != std::string::npos;
  });
  run.drew = seen.find("Fixture ready") != std::string::npos;
  if (!ended && run.drew) {
    [[maybe_unused]] ssize_t sent = ::write(master, "q", 1);
    ended = eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; });
  }
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  if (!run.drew) {
    struct termios after {};
    ::tcgetattr(master, &after);
    run.modes_kept = after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag &&
                     after.c_oflag == before.c_oflag;
  }
  ::close(master);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.err = read_file(err_path);
  return run;
}

TEST(TerminalHost, TooFewDescriptorsIsASetUpFailureAtEveryStep) {
  // Each further descriptor lets the set-up get one step further: the terminal, the signal
  // watch's pipe, the key watch. Whatever step fails, the run is refused in one line with
  // status 3 and the terminal as it was, or it runs.
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime holds descriptors of its own and needs more for its checks, so
  // no limit lands on one step of ours: the count only means something in a plain build.
  GTEST_SKIP() << "descriptor counts differ under the sanitizers";
#endif
  ScratchDir dir;
  bool pipe_refused = false, watch_refused = false, ran = false;
  for (rlim_t descriptors = 4; descriptors <= 16 && !ran; ++descriptors) {
    const LimitedRun run = run_with_descriptor_limit(dir, descriptors);
    SCOPED_TRACE("limit " + std::to_string(descriptors) + ": " + run.err);
    // Below some limit the dynamic loader cannot open the libraries: the program never ran.
    if (run.status == 127 && run.err.find("shared librar") != std::string::npos) continue;
    if (run.drew) {
      EXPECT_EQ(run.status, 0);
      ran = true;
      continue;
    }
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line";
    EXPECT_NE(run.err.find("--headless"), std::string::npos);
    EXPECT_TRUE(run.modes_kept);
    if (run.err.find("signal pipe") != std::string::npos) pipe_refused = true;
    if (run.err.find("watch the terminal") != std::string::npos) watch_refused = true;
  }
  EXPECT_TRUE(pipe_refused) << "no limit stopped the set-up at the signal pipe";
  EXPECT_TRUE(watch_refused) << "no limit stopped the set-up at the key watch";
  EXPECT_TRUE(ran) << "the fixture never ran, even with 16 descriptors";
}

// Entries that ask for a delay after every capability the host sends: one with 256
// colours, one with 8 (bright shown as bold), each delay in another of the forms terminfo
// allows. vt100 from the system's database is the real one of its kind.
const char* const padded_entries = R"(padded-256|256 colours with delays,
	am, xenl, colors#256, cols#80, lines#25, pairs#65536,
	clear=\E[H\E[2J$<50>, sgr0=\E(B\E[m$<2>, blink=\E[5m$<2*>, bold=\E[1m$<2/>,
	rev=\E[7m$<1.5>, civis=\E[?25l$<3*/>, cnorm=\E[?12l\E[?25h$<3>,
	rmam=\E[?7l$<2>, smam=\E[?7h$<2>, cup=\E[%i%p1%d;%p2%dH$<5>,
	setaf=\E[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m$<2>,
	setab=\E[%?%p1%{8}%<%t4%p1%d%e%p1%{16}%<%t10%p1%{8}%-%d%e48;5;%p1%d%;m$<2>,
padded-8|8 colours with delays,
	am, colors#8, cols#80, lines#25, pairs#64,
	clear=\E[H\E[2J$<50>, sgr0=\E[m$<2>, blink=\E[5m$<2>, bold=\E[1m$<2>,
	rev=\E[7m$<2>, civis=\E[?25l$<2>, cnorm=\E[?25h$<2>, cup=\E[%i%p1%d;%p2%dH$<5>,
	setaf=\E[3%p1%dm$<2>, setab=\E[4%p1%dm$<2>,
)";

/// Everything the fixture writes to a terminal of its own, from its start to its end on q.
std::string bytes_written(const std::string& term, const std::string& terminfo_dir) {
  int master = -1;
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &ws);
  if (child < 0) return {};
  if (child == 0) {
    ::setenv("TERM", term.c_str(), 1);
    ::setenv("TERMINFO", terminfo_dir.c_str(), 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::execl(fixture.c_str(), fixture.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string seen;
  bool quit_sent = false;
  int status = 0;
  eventually([&] {
    take_waiting(master, seen);
    if (!quit_sent && seen.find("Fixture ready") != std::string::npos) {
      quit_sent = ::write(master, "q", 1) == 1;
    }
    return ::waitpid(child, &status, WNOHANG) == child;
  });
  if (::waitpid(child, &status, WNOHANG) == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  // What was still on its way when the fixture ended.
  take_waiting(master, seen);
  ::close(master);
  return seen;
}

struct PaddedCase {
  const char* term;
  std::vector<std::string> sent;  // capabilities of that entry the run must have used
};

TEST(TerminalHost, PaddingDelaysAreNeverSentAsText) {
  ScratchDir dir;
  {
    std::ofstream source(dir / "padded.src");
    source << padded_entries;
  }
  ASSERT_EQ(test_support::command_output("tic -x -o " + dir / "terminfo" + " " + dir / "padded.src" +
                                         " >/dev/null 2>&1; echo $?"),
            "0\n");
  const PaddedCase cases[] = {
      // clear, the move to 2;1, bright white on blue, the cursor hidden then shown, sgr0.
      {"padded-256", {"\x1b[H\x1b[2J", "\x1b[2;1H", "38;5;231m", "48;5;19m", "\x1b[?25l",
                      "\x1b[?25h", "\x1b(B\x1b[m", "\x1b[5m"}},
      {"padded-8", {"\x1b[H\x1b[2J", "\x1b[2;1H", "\x1b[1m", "\x1b[37m", "\x1b[44m", "\x1b[?25l",
                    "\x1b[?25h", "\x1b[5m"}},
      {"vt100", {"\x1b[H\x1b[J", "\x1b[2;1H", "\x1b[m", "\x1b[1m"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    const std::string bytes = bytes_written(c.term, dir / "terminfo");
    ASSERT_NE(bytes.find("Fixture ready"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("$<"), std::string::npos) << bytes;
    for (const std::string& capability : c.sent) {
      EXPECT_NE(bytes.find(capability), std::string::npos) << "not sent: " << capability.substr(1);
    }
  }
}

TEST(TerminalHost, InputGoneEndsTheRunInsteadOfSpinning) {
  // The program gets a terminal of its own whose other end then closes; hang-up signals are
  // ignored, so only the end of input can stop it.
  int master = -1;
  const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct winsize ws {};
    ws.ws_row = 25;
    ws.ws_col = 80;
    ::ioctl(STDIN_FILENO, TIOCSWINSZ, &ws);
    ::signal(SIGHUP, SIG_IGN);
    ::setenv("TERM", "xterm", 1);
    ::setenv("LANG", "C.UTF-8", 1);
    ::execl(fixture.c_str(), fixture.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Read until the fixture has drawn its screen, then hang up.
  std::string seen;
  ASSERT_TRUE(eventually([&] {
    take_waiting(master, seen);
    return seen.find("Fixture ready") != std::string::npos;
  }));
  ::close(master);
  int status = 0;
  pid_t done = 0;
  EXPECT_TRUE(eventually([&] {
    done = ::waitpid(child, &status, WNOHANG);
    return done == child;
  })) << "the program went on after its terminal closed";
  if (done != child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGHUP);
}

}  // namespace
}  // namespace platform::terminal
