// The three programs in a real terminal (an 80x25 tmux pane): what the user sees and the
// keys the user presses, and the terminal handed back as it was found.
#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace {

using namespace platform::terminal::testing;
using namespace platform::terminal::testing::palette;
using test_support::ScratchDir;

std::string place(std::string row, int column, const std::string& text) {
  row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  return row;
}

const std::string title_row =
    place(std::string(80, ' '), 14, "Simple Music Box. Press F1-F9 to play or F10 to quit.");

std::string key_bar_row() {
  std::string row(80, ' ');
  for (int n = 1; n <= 10; ++n) {
    row = place(row, 8 * n - 7, n < 10 ? " " + std::to_string(n) : "10");
  }
  return place(row, 76, "Quit");
}

/// Whether key field `n` of the key bar shows in `foreground` on blue.
::testing::AssertionResult field_in(const TmuxSession& pane, int n, int foreground) {
  const std::string text = n < 10 ? " " + std::to_string(n) : "10";
  return shows(pane.cells(), 25, 8 * n - 7, text, foreground, blue);
}

struct KeyPair {
  const char* play;  // a key for tune 6, by its tmux name
  const char* quit;  // a key for F10
};

class KestruneInATerminal : public ::testing::TestWithParam<KeyPair> {};

TEST_P(KestruneInATerminal, DrawsItsScreenPlaysATuneAndQuits) {
  ScratchDir dir;
  TmuxSession pane(program_in_pane(dir, "kestrune"));
  ASSERT_TRUE(eventually([&] { return pane.line(25) == key_bar_row(); })) << pane.line(25);
  const auto screen = pane.cells();
  EXPECT_TRUE(shows(screen, 1, 1, title_row, blue, light_grey));
  for (int n = 1; n <= 10; ++n) EXPECT_TRUE(field_in(pane, n, yellow)) << "field " << n;
  EXPECT_TRUE(shows(screen, 25, 75, " Quit ", blue, light_grey));
  for (int row = 2; row <= 24; ++row) {
    EXPECT_TRUE(shows(screen, row, 1, std::string(80, ' '), any_colour, blue)) << "row " << row;
  }
  EXPECT_FALSE(pane.cursor_visible());

  pane.keys(GetParam().play);
  EXPECT_TRUE(eventually([&] { return bool(field_in(pane, 6, bright_white)); }, 5))
      << "the chosen key is highlighted while its tune plays: " << field_in(pane, 6, bright_white);
  EXPECT_TRUE(field_in(pane, 5, yellow));
  // The bar goes back to its idle look once the last note is handed over; then F10 quits.
  EXPECT_TRUE(eventually([&] { return bool(field_in(pane, 6, yellow)); }, 60));
  pane.keys(GetParam().quit);
  EXPECT_EQ(exit_status(dir), 0);
  EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before"));
  EXPECT_TRUE(pane.cursor_visible());
  EXPECT_EQ(pane.cursor(), (std::pair<int, int>{1, 1}));
  const auto last = pane.cells();
  for (int row = 1; row <= 25; ++row) {
    EXPECT_TRUE(shows(last, row, 1, std::string(80, ' '), any_colour, black)) << "row " << row;
  }
  EXPECT_EQ(read_file(dir / "err"), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, KestruneInATerminal,
                         ::testing::Values(KeyPair{"F6", "F10"}, KeyPair{"Escape 6", "Escape 0"}),
                         [](const auto& info) { return info.index == 0 ? "FunctionKeys" : "EscDigit"; });

struct Waltz {
  const char* program;
  const char* title;
  int title_column;
  int bar_column;
};

class WaltzInATerminal : public ::testing::TestWithParam<Waltz> {};

bool bar_started(const TmuxSession& pane, const Waltz& w) {
  return shows(pane.cells(), 12, w.bar_column, "\u2588", bright_white, cyan);
}

TEST_P(WaltzInATerminal, PlaysWithTitleAndBarAndAKeyStopsIt) {
  const Waltz& w = GetParam();
  ScratchDir dir;
  TmuxSession pane(program_in_pane(dir, w.program));
  ASSERT_TRUE(eventually([&] { return bar_started(pane, w); })) << pane.line(12, true);
  EXPECT_EQ(pane.line(10), place(std::string(80, ' '), w.title_column, w.title));
  EXPECT_TRUE(shows(pane.cells(), 10, w.title_column, w.title, yellow, black));
  EXPECT_FALSE(exists(dir / "status")) << "still playing";

  pane.text("x");
  EXPECT_EQ(exit_status(dir), 0);
  EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before"));
  // The title and the bar stay; the cursor is shown at row 23, column 1.
  EXPECT_EQ(pane.line(10), place(std::string(80, ' '), w.title_column, w.title));
  EXPECT_TRUE(bar_started(pane, w));
  EXPECT_TRUE(pane.cursor_visible());
  EXPECT_EQ(pane.cursor(), (std::pair<int, int>{23, 1}));
}

TEST_P(WaltzInATerminal, SigtermMidTuneHandsTheTerminalBack) {
  const Waltz& w = GetParam();
  ScratchDir dir;
  TmuxSession pane(program_in_pane(dir, w.program));
  ASSERT_TRUE(eventually([&] { return bar_started(pane, w); }));
  const int pid = pane.child_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(exit_status(dir), 128 + SIGTERM);
  EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before"));
  EXPECT_TRUE(pane.cursor_visible());
  EXPECT_NE(read_file(dir / "err").find("SIGTERM"), std::string::npos) << read_file(dir / "err");
}

INSTANTIATE_TEST_SUITE_P(Programs, WaltzInATerminal,
                         ::testing::Values(Waltz{"morvante", "Blue Ruzave Waltz", 32, 4},
                                           Waltz{"taskilor", "Viroriian Waltz", 33, 6}),
                         [](const auto& info) { return std::string(info.param.program); });

// Every signal whose default action ends a process, by its kill(1) name: it ends MORVANTE
// mid-tune in order, and the line saying so starts a line of its own in the pane.
struct EndingSignal {
  int number;
  const char* name;
};

const EndingSignal ending_signals[] = {
    {SIGTERM, "SIGTERM"},     {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},
    {SIGQUIT, "SIGQUIT"},     {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"},     {SIGSTKFLT, "SIGSTKFLT"},
    {SIGXCPU, "SIGXCPU"},     {SIGXFSZ, "SIGXFSZ"},     {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},     {SIGPOLL, "SIGPOLL"},     {SIGPWR, "SIGPWR"},
    {34, "SIGRTMIN"},         {35, "SIGRTMIN+1"},       {49, "SIGRTMIN+15"},
    {50, "SIGRTMAX-14"},      {63, "SIGRTMAX-1"},       {64, "SIGRTMAX"},
};

void PrintTo(const EndingSignal& sig, std::ostream* out) { *out << sig.name; }

class SignalInATerminal : public ::testing::TestWithParam<EndingSignal> {};

/// The wrapper of `wrapped`, but with standard error on the pane, as a user has it.
std::string on_the_pane(const ScratchDir& dir, const std::string& program, const std::string& before = "",
                        const std::string& after = "") {
  return before + "stty -g > " + dir / "before" + "; env TERM=tmux-256color LANG=C.UTF-8 " +
         test_support::program_path(program) + " --audio=none; s=$?; stty -g > " + dir / "after" +
         "; " + after + "echo $s > " + dir / "status" + "; sleep 60";
}

TEST_P(SignalInATerminal, EndsMidTuneInOrderOnALineOfItsOwn) {
  const EndingSignal sig = GetParam();
  const Waltz w{"morvante", "Blue Ruzave Waltz", 32, 4};
  ScratchDir dir;
  TmuxSession pane(on_the_pane(dir, w.program));
  ASSERT_TRUE(eventually([&] { return bar_started(pane, w); }));
  const int pid = pane.child_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, sig.number), 0);
  EXPECT_EQ(exit_status(dir), 128 + sig.number);
  EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before"));
  EXPECT_TRUE(pane.cursor_visible());
  const std::string said = std::string("morvante: ended by ") + sig.name;
  auto lines = pane.lines();
  for (auto& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  const auto found = std::find(lines.begin(), lines.end(), said);
  EXPECT_NE(found, lines.end()) << "no line \"" << said << "\" in the pane:\n"
                                << ::testing::PrintToString(lines);
  // The title above it stays as the program left it.
  EXPECT_EQ(pane.line(10), place(std::string(80, ' '), w.title_column, w.title));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalInATerminal, ::testing::ValuesIn(ending_signals),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == '+' || c == '-') c = '_';
                           }
                           return name;
                         });

TEST(SignalInATerminal, ASignalStartedIgnoredStaysIgnored) {
  const Waltz w{"morvante", "Blue Ruzave Waltz", 32, 4};
  ScratchDir dir;
  TmuxSession pane(on_the_pane(dir, w.program, "trap '' USR1 ALRM; "));
  ASSERT_TRUE(eventually([&] { return bar_started(pane, w); }));
  const int pid = pane.child_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGUSR1), 0);
  ASSERT_EQ(::kill(pid, SIGALRM), 0);
  // A signal that was not ignored would be pending by the time kill returns and handled
  // before the program could wake for the key: the key must still be what ends the run.
  pane.text("x");
  EXPECT_EQ(exit_status(dir), 0);
  EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before"));
}

// Too narrow for the notice's one line: it is broken at blanks to fit, and a run that ends
// while it shows leaves the shell's next line on a line of its own.
TEST(WaltzInANarrowTerminal, TheNoticeFitsTheWidthAndEndsWithItsLine) {
  const Waltz w{"morvante", "Blue Ruzave Waltz", 32, 4};
  ScratchDir dir;
  TmuxSession pane(on_the_pane(dir, w.program, "", "echo next line; "));
  ASSERT_TRUE(eventually([&] { return bar_started(pane, w); }));
  pane.resize(24, 10);
  const std::string notice = "Terminal too small: 80x25 needed, now 24x10 (the music plays on)";
  auto shown = [&] {
    std::string joined;
    for (std::string line : pane.lines()) {
      line.erase(line.find_last_not_of(' ') + 1);
      if (line.empty()) break;
      if (line.size() > 23) return "a line of " + std::to_string(line.size()) + ": " + line;
      joined += (joined.empty() ? "" : " ") + line;
    }
    return joined;
  };
  EXPECT_TRUE(eventually([&] { return shown() == notice; })) << shown();
  pane.text("x");
  EXPECT_EQ(exit_status(dir), 0);
  auto lines = pane.lines();
  for (auto& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "next line"), lines.end())
      << ::testing::PrintToString(lines);
  EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before"));
}

TEST_P(WaltzInATerminal, ShrunkAndRestoredRedrawsWhileTheMusicGoesOn) {
  const Waltz& w = GetParam();
  ScratchDir dir;
  TmuxSession pane(program_in_pane(dir, w.program));
  ASSERT_TRUE(eventually([&] { return bar_started(pane, w); }));
  const auto before = pane.lines(true);
  auto bar_length = [&] {
    const std::string row = pane.line(12);
    int cells = 0;
    for (std::size_t i = 0; i + 2 < row.size(); ++i) {
      if (row.compare(i, 3, "\u2588") == 0) ++cells;
    }
    return cells;
  };
  const int length_before = bar_length();

  pane.resize(60, 20);
  EXPECT_TRUE(eventually([&] { return pane.line(1).starts_with("Terminal too small"); }))
      << pane.line(1);
  EXPECT_NE(pane.line(1).find("80x25"), std::string::npos);
  // The music goes on while the screen cannot be shown.
  EXPECT_TRUE(eventually([&] { return !exists(dir / "status"); }, 1));

  pane.resize(80, 25);
  EXPECT_TRUE(eventually([&] { return pane.line(10).find(w.title) != std::string::npos; }));
  EXPECT_TRUE(eventually([&] { return bar_length() > length_before; }, 20))
      << "the bar grew while the notice was up and after";
  const auto after = pane.lines(true);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t row = 0; row < after.size(); ++row) {
    if (row == 11) continue;  // the progress bar
    EXPECT_EQ(after[row], before[row]) << "row " << row + 1;
  }
  pane.text("x");
  EXPECT_EQ(exit_status(dir), 0);
  EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before"));
}

}  // namespace
