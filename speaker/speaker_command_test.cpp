// The speaker command run as a user runs it: headless with a trace for the timing and
// pitch of every command, its reports and exit statuses, its export, and in a tmux pane for
// the status line and Ctrl+C. Expected traces follow from the rules: a note of length n at
// tempo T lasts c = floor(96000 / (T * n)) music units, split by the articulation into a
// sounding part and a gap; u units are u + floor(u / 2) playback ticks; a pitch of f Hz is
// divisor floor(1193180 / f); entries sound back to back from tick 1, and the speaker goes
// off at the tick where the last one ends.
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>

#include <sndfile.h>

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using platform::terminal::testing::eventually;
using platform::terminal::testing::holds_line;
using platform::terminal::testing::read_file;
using test_support::ScratchDir;
using platform::terminal::testing::shell_quoted;
using platform::terminal::testing::TmuxSession;

constexpr int timer_hz = 1'193'180;
constexpr int silence = 18;

int divisor(int hz) { return timer_hz / hz; }
int ticks(int units) { return units + units / 2; }

struct Entry {
  bool note = true;  // else a gap
  int divisor = 0;
  int length = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};
Entry note(int hz, int units) { return {true, divisor(hz), ticks(units)}; }
Entry rest(int units) { return {true, silence, ticks(units)}; }
Entry gap(int units) { return {false, silence, ticks(units)}; }

std::string trace_of(const std::vector<Entry>& entries) {
  if (entries.empty()) return "";
  std::string text;
  long tick = 1;
  for (const Entry& e : entries) {
    text += std::to_string(tick) + (e.note ? "\tnote\t" : "\tgap\t") + std::to_string(e.divisor) +
            "\t" + std::to_string(e.length) + "\n";
    tick += e.length;
  }
  return text + std::to_string(tick) + "\tstop\n";
}

struct Outcome {
  int status = -1;
  std::string err;
  std::string trace;
};

// Runs build/bin/speaker with `arguments` (already quoted for the shell), standard input
// from `input`, and a trace when `traced`.
Outcome speaker(const std::string& arguments, const std::string& input = "", bool traced = true) {
  ScratchDir dir;
  std::ofstream(dir / "in") << input;
  const std::string trace = traced ? " --trace=" + dir / "trace.tsv" : "";
  const std::string command = test_support::program_path("speaker") + trace + " " + arguments +
                              " <" + dir / "in" + " >" + dir / "out" + " 2>" + dir / "err";
  Outcome run;
  const int status = std::system(command.c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = read_file(dir / "err");
  if (traced) run.trace = read_file(dir / "trace.tsv");
  EXPECT_EQ(read_file(dir / "out"), "") << "speaker writes nothing on standard output";
  return run;
}

std::string quoted(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& w : words) line += " " + shell_quoted(w);
  return line;
}

// ---- every command against its trace ------------------------------------------------------

struct TraceCase {
  const char* what;
  std::vector<std::string> arguments;
  std::vector<Entry> expected;
};

// Defaults: tempo 120, length 4, octave 4, normal articulation (7/8 sounding, 1/8 gap).
// A quarter note at tempo 120 is 200 units: 175 sounding (262 ticks), 25 gap (37 ticks).
const std::vector<TraceCase> trace_cases = {
    {"a note letter at the defaults: C of octave 4", {"C"}, {note(1047, 175), gap(25)}},
    {"the music box's form", {"L 16n 25"}, {note(262, 43), gap(6)}},
    {"lower case and blanks everywhere", {"l 1 6 n 2 5"}, {note(262, 43), gap(6)}},
    {"note number 0 is a rest: no gap", {"L16N0"}, {rest(50)}},
    {"legato: no gap", {"ML L16 N25"}, {note(262, 50)}},
    {"staccato: 3/4 sounding, 1/4 gap", {"MS C"}, {note(1047, 150), gap(50)}},
    {"a dotted eighth", {"C8."}, {note(1047, 131), gap(18)}},
    {"two dots: 200 + 100 + 50", {"C4.."}, {note(1047, 306), gap(43)}},
    {"length 0 is the default length", {"C0"}, {note(1047, 175), gap(25)}},
    {"the shortest length", {"L64C"}, {note(1047, 10), gap(1)}},
    {"the longest length", {"L1C"}, {note(1047, 700), gap(100)}},
    {"tempo 240 halves every length", {"T240 C"}, {note(1047, 87), gap(12)}},
    {"the slowest tempo", {"T32 C"}, {note(1047, 656), gap(93)}},
    {"the fastest tempo and shortest length: 5 units, no room for a gap", {"T255 L64 C"},
     {note(1047, 4)}},
    {"N with a length behind \";\"", {"N25;8"}, {note(262, 87), gap(12)}},
    {"the lowest and highest note numbers", {"N1 N84"},
     {note(65, 175), gap(25), note(7902, 175), gap(25)}},
    {"octaves 0 and 6, F of octave 3", {"O0C O6C O3F"},
     {note(65, 175), gap(25), note(4186, 175), gap(25), note(699, 175), gap(25)}},
    {"sharps and flats: C#, C+ and D- are one pitch", {"C# C+ D-"},
     {note(1109, 175), gap(25), note(1109, 175), gap(25), note(1109, 175), gap(25)}},
    {"> and < move the octave and stop at 6 and 0", {"O4>C O6>C O0<C"},
     {note(2093, 175), gap(25), note(4186, 175), gap(25), note(65, 175), gap(25)}},
    {"pauses: P8, a dotted P8, and P0 that does nothing", {"P8 P0 P8."}, {rest(100), rest(150)}},
    {"commands that sound nothing queue nothing", {"T120 L4 O4 MN MF"}, {}},
    {"the state carries from one argument to the next", {"L8 T240", "O2", "A"},
     {note(440, 43), gap(6)}},
};

TEST(SpeakerTrace, EachCommandSoundsAsTheRulesSay) {
  for (const TraceCase& c : trace_cases) {
    SCOPED_TRACE(c.what);
    const Outcome run = speaker("--headless" + quoted(c.arguments));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.trace, trace_of(c.expected));
  }
}

// The examples of speaker(1)'s MUSIC STRINGS section, as the page prints them, each with
// what the page says it plays.
std::vector<std::string> manual_examples() {
  std::ifstream page("dist/man/speaker.1");
  std::vector<std::string> examples;
  bool in_examples = false;
  for (std::string line; std::getline(page, line);) {
    if (line.starts_with(".S")) in_examples = line == ".Ss Examples";
    if (in_examples && line.starts_with(".Dl speaker ")) examples.push_back(line.substr(12));
  }
  return examples;
}

TEST(SpeakerTrace, TheManualsExamplesPlayAsItSays) {
  const auto quarters = [](std::vector<int> pitches) {
    std::vector<Entry> entries;
    for (const int hz : pitches) {
      entries.push_back(note(hz, 175));
      entries.push_back(gap(25));
    }
    return entries;
  };
  const auto join = [](std::vector<Entry> a, const std::vector<Entry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::pair<std::string, std::vector<Entry>>> said = {
      {"'O2 C A'", quarters({262, 440})},
      {"'T120 L4 O2 CDEFGAB>C'", quarters({262, 294, 330, 349, 392, 440, 494, 523})},
      // Eighths 100 units, a dotted eighth 150, a sixteenth 50, a doubly dotted quarter 350.
      {"'L8 C D E8. F16 G4..'",
       {note(1047, 87), gap(12), note(1175, 87), gap(12), note(1319, 131), gap(18),
        note(1397, 43), gap(6), note(1568, 306), gap(43)}},
      {"'N25 N34;8 N0'", {note(262, 175), gap(25), note(440, 87), gap(12), rest(200)}},
      // Length 12 at T120: floor(96000 / 1440) = 66 units, 57 sounding and 8 gap.
      {"'L12 CDE L4 F'",
       {note(1047, 57), gap(8), note(1175, 57), gap(8), note(1319, 57), gap(8), note(1397, 175), gap(25)}},
      // Tied: 200 legato, then 100 normal (87 + 12); dotted: 300 normal (262 + 37). Both
      // end at the same tick.
      {"'ML C4 MN C8'", {note(1047, 200), note(1047, 87), gap(12)}},
      {"'C4.'", {note(1047, 262), gap(37)}},
      {"'MS CDE ML CDE MN CDE'",
       join({note(1047, 150), gap(50), note(1175, 150), gap(50), note(1319, 150), gap(50),
             note(1047, 200), note(1175, 200), note(1319, 200)},
            quarters({1047, 1175, 1319}))},
      {"'O6 C > C'", quarters({4186, 4186})},
      {"--let OCT=2 --let TUNE=CDEC 'O=OCT; XTUNE; XTUNE;'",
       quarters({262, 294, 330, 262, 262, 294, 330, 262})},
      {"--let N=2.5e1 'N=N;'", quarters({262})},
  };
  const std::vector<std::string> examples = manual_examples();
  ASSERT_FALSE(examples.empty()) << "no examples found in dist/man/speaker.1";
  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    const auto expected = std::find_if(said.begin(), said.end(),
                                       [&](const auto& entry) { return entry.first == example; });
    ASSERT_NE(expected, said.end()) << "an example of the manual this test does not know";
    const Outcome run = speaker("--headless " + example);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.trace, trace_of(expected->second));
  }
  EXPECT_EQ(examples.size(), said.size()) << "an example left the manual";
}

TEST(SpeakerTrace, LetValuesAreNumbersInTheFormsTheManualLists) {
  // As the octave of "O=V; C": a number sets it (to the nearest whole, halves to even), a
  // text is a type mismatch.
  const std::vector<std::pair<std::string, int>> numbers = {
      {"3", 523}, {"+2", 262}, {"2.", 262}, {"0.5e1", 2093}, {"50E-1", 2093}, {".5", 65}, {"1.5", 262}};
  for (const auto& [value, hz] : numbers) {
    SCOPED_TRACE(value);
    const Outcome run = speaker("--headless --let V=" + shell_quoted(value) + " 'O=V; C'");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.trace, trace_of({note(hz, 175), gap(25)}));
  }
  for (const std::string value : {"0x10", "1,5", "1e", " 3", "3 ", "e5", "."}) {
    SCOPED_TRACE(value);
    const Outcome run = speaker("--headless --let V=" + shell_quoted(value) + " 'O=V; C'", "", false);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Type mismatch"), std::string::npos) << run.err;
  }
  // A negative number is a number, and out of the octave's range.
  const Outcome negative = speaker("--headless --let V=-2 'O=V; C'", "", false);
  EXPECT_NE(negative.err.find("octave -2 (from V) is outside 0 to 6"), std::string::npos) << negative.err;
}

TEST(SpeakerTrace, OneHundredTwentyQuarterNotesAtT120Last61Point6Seconds) {
  const Outcome run = speaker("--headless 'T120 L4 " + std::string(120, 'C') + "'");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::size_t last = run.trace.rfind('\n', run.trace.size() - 2);
  ASSERT_NE(last, std::string::npos);
  const long stop = std::stol(run.trace.substr(last + 1));
  EXPECT_NE(run.trace.find("\tstop", last), std::string::npos);
  EXPECT_NEAR(static_cast<double>(stop - 1) * 2048 / timer_hz, 61.6, 0.05);
}

TEST(SpeakerTrace, VariablesFromLetFeedXAndEquals) {
  // A text played in place of "XTUNE;", then E.
  EXPECT_EQ(speaker("--headless --let TUNE=CD XTUNE\\;E").trace,
            trace_of({note(1047, 175), gap(25), note(1175, 175), gap(25), note(1319, 175), gap(25)}));
  // "--let=NAME=VALUE" too; a number sets the octave: A of octave 2 is 440 Hz.
  EXPECT_EQ(speaker("--headless --let=OCT=2 'O=OCT;A'").trace, trace_of({note(440, 175), gap(25)}));
  // Numbers go to the nearest integer, halves to even: 25.5 is note 26, 24.5 note 24.
  EXPECT_EQ(speaker("--headless --let N=25.5 'N=N;'").trace, trace_of({note(277, 175), gap(25)}));
  EXPECT_EQ(speaker("--headless --let N=24.5 'N=N;'").trace, trace_of({note(247, 175), gap(25)}));
  // A name is matched without regard to case; two definitions of one name are a usage error.
  EXPECT_EQ(speaker("--headless --let oct=3 'O=Oct;C'").trace, trace_of({note(523, 175), gap(25)}));
  const Outcome twice = speaker("--headless --let oct=1 --let OCT=3 'O=Oct;C'");
  EXPECT_EQ(twice.status, 2);
  EXPECT_EQ(twice.err, "speaker: --let: \"OCT\" is given twice (as \"oct\" before: names ignore case)\n");
  EXPECT_EQ(twice.trace, "");
  // A number too large to hold is said to be one, not taken for a text.
  const Outcome large = speaker("--headless --let A=1e309 'O=A;'");
  EXPECT_EQ(large.status, 2);
  EXPECT_EQ(large.err, "speaker: --let \"A\": \"1e309\" is a number too large to hold (beyond 1.8e308)\n");
  // A value that does not read wholly as a number is a text.
  EXPECT_EQ(speaker("--headless --let T=3C 'O=T;'").status, 1);
}

TEST(SpeakerTrace, BackgroundModeStillPlaysEverythingBeforeTheEnd) {
  // Sixteenths: 50 units, 43 sounding (64 ticks) and 6 gap (9).
  const std::vector<Entry> five = {note(1047, 43), gap(6), note(1175, 43), gap(6), note(1319, 43),
                                   gap(6), note(1397, 43), gap(6), note(1568, 43), gap(6)};
  EXPECT_EQ(speaker("--headless 'MB L16 CDEFG'").trace, trace_of(five));
  EXPECT_EQ(speaker("--headless 'MF L16 CDEFG'").trace, trace_of(five));
}

TEST(SpeakerTrace, AStringLongerThanTheQueuePlaysWhole) {
  // 40 notes of length 64 are 80 entries, more than twice the 38 the queue holds.
  std::vector<Entry> expected;
  for (int i = 0; i < 40; ++i) {
    expected.push_back(note(1047, 10));
    expected.push_back(gap(1));
  }
  const Outcome run = speaker("--headless L64" + std::string(40, 'C'));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.trace, trace_of(expected));
}

TEST(SpeakerTrace, FileLinesAreCallsAfterTheArgumentsAndSkipBlanksAndComments) {
  ScratchDir dir;
  std::ofstream(dir / "tune.txt") << "# a tune\n\nL8\r\n   \n  # indented comment\nC\n\t\nD";
  // Tempo 240 from the argument, length 8 from the file: 50 units, 43 + 6.
  const std::vector<Entry> expected = {note(1047, 43), gap(6), note(1175, 43), gap(6)};
  EXPECT_EQ(speaker("--headless T240 --file=" + dir / "tune.txt").trace, trace_of(expected));
  // The same from standard input.
  EXPECT_EQ(speaker("--headless T240 --file=-", read_file(dir / "tune.txt")).trace,
            trace_of(expected));
}

TEST(SpeakerTrace, AByteOrderMarkAtTheStartOfAFileIsSkipped) {
  ScratchDir dir;
  std::ofstream(dir / "tune.txt") << "\xEF\xBB\xBFT240 L8 C\nD\n";
  const Outcome run = speaker("--headless --file=" + dir / "tune.txt");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.trace, trace_of({note(1047, 43), gap(6), note(1175, 43), gap(6)}));
  // Only at the start: further on it is no command (file_error_cases).
  // In a name given on the command line, as in every message.
  const Outcome name = speaker("--headless \"--let=$(printf '\\357\\273\\277')A=1\" C", "", false);
  EXPECT_EQ(name.status, 2);
  EXPECT_TRUE(name.err.starts_with("speaker: --let: bad name \"\\xEF\\xBB\\xBFA\"")) << name.err;
}

TEST(SpeakerTrace, DoubleDashMakesTheRestStrings) {
  const Outcome run = speaker("--headless -- C");
  EXPECT_EQ(run.trace, trace_of({note(1047, 175), gap(25)}));
}

// ---- errors -------------------------------------------------------------------------------

struct ErrorCase {
  std::string arguments;  // for the shell
  std::string first_line;  // after "speaker: "
  std::string shown;       // the string as the report shows it, after two blanks
  std::string marker;      // the marker line, after two blanks
};

const std::vector<ErrorCase> error_cases = {
    {"'CDE O7 C'", "Illegal function call at argument 1, column 5: octave 7 is outside 0 to 6",
     "CDE O7 C", "    ^^"},
    {"N85", "Illegal function call at argument 1, column 1: note 85 is outside 0 to 84", "N85", "^^^"},
    {"L0", "Illegal function call at argument 1, column 1: length 0 is outside 1 to 64", "L0", "^^"},
    {"L65", "Illegal function call at argument 1, column 1: length 65 is outside 1 to 64", "L65",
     "^^^"},
    {"'T31 C'", "Illegal function call at argument 1, column 1: tempo 31 is outside 32 to 255",
     "T31 C", "^^^"},
    {"'N25;65'", "Illegal function call at argument 1, column 1: length 65 is outside 0 to 64",
     "N25;65", "^^^^^^"},
    {"P65", "Illegal function call at argument 1, column 1: pause length 65 is outside 0 to 64",
     "P65", "^^^"},
    {"'C B#'", "Illegal function call at argument 1, column 3: there is no B sharp", "C B#", "  ^^"},
    {"C-", "Illegal function call at argument 1, column 1: there is no C flat", "C-", "^^"},
    {"E+", "Illegal function call at argument 1, column 1: there is no E sharp", "E+", "^^"},
    {"F-", "Illegal function call at argument 1, column 1: there is no F flat", "F-", "^^"},
    {"MX",
     "Illegal function call at argument 1, column 1: M must be followed by N, L, S, F or B, not "
     "\"X\"",
     "MX", "^^"},
    {"CM", "Illegal function call at argument 1, column 2: M must be followed by N, L, S, F or B",
     "CM", " ^"},
    {"'C Q'", "Illegal function call at argument 1, column 3: \"Q\" is not a command", "C Q", "  ^"},
    {"';C'", "Illegal function call at argument 1, column 1: \";\" is not a command", ";C", "^"},
    {"L", "Illegal function call at argument 1, column 1: L needs a number from 1 to 64", "L", "^"},
    {"LC", "Illegal function call at argument 1, column 1: L needs a number from 1 to 64", "LC",
     "^^"},
    {"'XNOPE;'", "Illegal function call at argument 1, column 1: there is no variable NOPE",
     "XNOPE;", "^^^^^^"},
    {"XNOPE", "Illegal function call at argument 1, column 1: the variable name NOPE must end with "
              "\";\"",
     "XNOPE", "^^^^^"},
    {"--let N=5 'XN;'", "Type mismatch at argument 1, column 1: N is a number; X needs a text",
     "XN;", "^^^"},
    {"--let T=abc 'O=T;'",
     "Type mismatch at argument 1, column 1: T is a text; \"=\" needs a number", "O=T;", "^^^^"},
    {"--let OCT=7 'O=OCT;'",
     "Illegal function call at argument 1, column 1: octave 7 (from OCT) is outside 0 to 6",
     "O=OCT;", "^^^^^^"},
    {"--let 'SELF=XSELF;' 'XSELF;'",
     "Out of memory at argument 1, column 1: in the text of SELF, column 1: X texts are nested "
     "more than five deep",
     "XSELF;", "^^^^^^"},
    {"--let TUNE=CDO7E 'C XTUNE;'",
     "Illegal function call at argument 1, column 3: in the text of TUNE, column 3: octave 7 is "
     "outside 0 to 6",
     "C XTUNE;", "  ^^^^^^"},
    {"'C D E' O9", "Illegal function call at argument 2, column 1: octave 9 is outside 0 to 6",
     "O9", "^^"},
    // A character that is no command is named as typed; bytes that are no UTF-8 and control
    // characters as \xNN, in the message and in the copy of the string, marked as wide.
    {"'CDéF'", "Illegal function call at argument 1, column 3: \"é\" is not a command", "CDéF",
     "  ^"},
    {"'C 楽'", "Illegal function call at argument 1, column 3: \"楽\" is not a command", "C 楽",
     "  ^"},
    {"\"$(printf 'C \\377 D')\"",
     "Illegal function call at argument 1, column 3: \"\\xFF\" is not a command", "C \\xFF D",
     "  ^^^^"},
    {"\"$(printf 'CD\\001')\"",
     "Illegal function call at argument 1, column 3: \"\\x01\" is not a command", "CD\\x01",
     "  ^^^^"},
    {"\"$(printf 'C\\303 D')\"",
     "Illegal function call at argument 1, column 2: \"\\xC3\" is not a command", "C\\xC3 D",
     " ^^^^"},
    {"\"$(printf 'C\\302\\205')\"",
     "Illegal function call at argument 1, column 2: \"\\xC2\\x85\" is not a command",
     "C\\xC2\\x85", " ^^^^^^^^"},
    // A byte-order mark shows nothing: it is named by its bytes, as a control character is.
    {"\"$(printf 'C\\357\\273\\277D')\"",
     "Illegal function call at argument 1, column 2: \"\\xEF\\xBB\\xBF\" is not a command",
     "C\\xEF\\xBB\\xBFD", " ^^^^^^^^^^^^"},
    // A no-break space (typed with Alt+Space, or pasted) would read '" " is not a command'
    // where blanks are skipped: it is named by its bytes too.
    {"\"$(printf 'C\\302\\240D')\"",
     "Illegal function call at argument 1, column 2: \"\\xC2\\xA0\" is not a command",
     "C\\xC2\\xA0D", " ^^^^^^^^"},
    // Quotes and backslashes as every message quotes them, so the quotes still close it.
    {"'C\"'", "Illegal function call at argument 1, column 2: \"\\\"\" is not a command", "C\"",
     " ^"},
    {"'C\\'", "Illegal function call at argument 1, column 2: \"\\\\\" is not a command", "C\\",
     " ^"},
    {"Mé", "Illegal function call at argument 1, column 1: M must be followed by N, L, S, F or B, "
           "not \"é\"",
     "Mé", "^^"},
    // The marker stays under the command: a tab is copied into the marker line, and a
    // two-byte character counts as one column.
    {"C '\tCÄ Ä'", "Illegal function call at argument 2, column 3: \"Ä\" is not a command", "\tCÄ Ä",
     "\t ^"},
};

TEST(SpeakerErrors, EachKindNamesTheMessageThePlaceAndTheReason) {
  for (const ErrorCase& c : error_cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome run = speaker("--headless " + c.arguments, "", false);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "speaker: " + c.first_line + "\n  " + c.shown + "\n  " + c.marker + "\n");
  }
}

// The same for a file's lines: `arguments` is the file's text.
const std::vector<ErrorCase> file_error_cases = {
    {"C\n# comment\n\nD O8 E\nO9\n",
     "Illegal function call at line 4, column 3: octave 8 is outside 0 to 6", "D O8 E", "  ^^"},
    // A byte-order mark past the start of a file is three bytes that are no command.
    {"C\n\xEF\xBB\xBF" "D\n", "Illegal function call at line 2, column 1: \"\\xEF\\xBB\\xBF\" is not a command",
     "\\xEF\\xBB\\xBFD", "^^^^^^^^^^^^"},
};

TEST(SpeakerErrors, AFileIsCheckedToItsFirstErrorWithItsLineNumber) {
  ScratchDir dir;
  for (const ErrorCase& c : file_error_cases) {
    SCOPED_TRACE(c.arguments);
    std::ofstream(dir / "tune.txt") << c.arguments;
    const Outcome run = speaker("--headless --file=" + dir / "tune.txt", "", false);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "speaker: " + c.first_line + "\n  " + c.shown + "\n  " + c.marker + "\n");
  }
}

TEST(SpeakerErrors, AVeryLongStringIsShownAsAWindowAroundTheCommand) {
  const std::string text = std::string(200, 'C') + "O7" + std::string(200, 'D');
  const Outcome run = speaker("--headless " + text, "", false);
  EXPECT_EQ(run.status, 1);
  std::istringstream lines(run.err);
  std::string first, shown, marker;
  std::getline(lines, first);
  std::getline(lines, shown);
  std::getline(lines, marker);
  EXPECT_EQ(first, "speaker: Illegal function call at argument 1, column 201: octave 7 is outside 0 to 6");
  EXPECT_LT(shown.size(), 90u);
  EXPECT_TRUE(shown.starts_with("  ...C") && shown.ends_with("D...")) << shown;
  const std::size_t at = marker.find('^');
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(shown.substr(at, 2), "O7");
  EXPECT_EQ(marker.substr(at), "^^");
}

struct UsageCase {
  std::string arguments;
  std::string message;  // stderr starts with it
};

TEST(SpeakerErrors, BadCommandLinesAreUsageErrors) {
  const std::vector<UsageCase> cases = {
      {"--let 'A-B=3' C", "speaker: --let: bad name \"A-B\""},
      {"--let =3 C", "speaker: --let: no name before \"=\""},
      {"--let AB C", "speaker: --let needs NAME=VALUE"},
      {"--let", "speaker: --let needs a value"},
      {"--window C", "speaker: --window is for the full-screen programs"},
      {"--keys=F1@1 C", "speaker: --keys is for the full-screen programs"},
      {"--screen-dump=x.txt C", "speaker: --screen-dump is for the full-screen programs"},
      {"--file=/nonexistent/tune.txt",
       "speaker: --file: cannot read \"/nonexistent/tune.txt\": no such file or directory\n"},
      {"--file=/ C", "speaker: --file: \"/\" is a folder"},
      {"--file=a --file=b", "speaker: --file is given twice"},
      {"--bogus C", "speaker: unknown option \"--bogus\""},
      {"--export=x.wav C", "speaker: --export works only with --headless"},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome run = speaker(c.arguments, "", false);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line: " << run.err;
  }
}

TEST(SpeakerErrors, NothingToPlayGivesTheUsageAndWhereToLookFurther) {
  for (const char* arguments : {"", "--headless"}) {
    SCOPED_TRACE(arguments);
    const Outcome run = speaker(arguments, "", false);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "usage: speaker [host options] [--quiet] [--let NAME=VALUE]... [--file=FILE] [--] "
              "[MUSICSTRING]...\n"
              "       speaker [host options] [--quiet] --import=SONG.mid [--track=N] [--channel=N] "
              "[--chords=top|arpeggio]\nTry 'speaker --help' for more information.\n");
  }
}

TEST(SpeakerErrors, HelpListsTheExitStatuses) {
  const std::string help =
      test_support::command_output(test_support::program_path("speaker") + " --help");
  EXPECT_NE(help.find("--let NAME=VALUE"), std::string::npos);
  EXPECT_NE(help.find("Exit status: 0"), std::string::npos);
}

TEST(SpeakerErrors, HelpAndVersionThatCannotBeWrittenAreAnError) {
  for (const char* option : {"--help", "--version"}) {
    for (const char* out : {"> /dev/full", ">&-"}) {
      const std::string said = test_support::command_output(
          test_support::program_path("speaker") + " " + option + " 2>&1 " + out + "; echo status $?");
      EXPECT_EQ(said.rfind("speaker: cannot write to standard output: ", 0), 0u) << option << out << ": " << said;
      EXPECT_NE(said.find("\nstatus 3"), std::string::npos) << option << out << ": " << said;
    }
  }
}

// ---- the export ---------------------------------------------------------------------------

std::vector<float> read_sound(const std::string& path, int& rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<float> samples(static_cast<std::size_t>(info.frames));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  rate = info.samplerate;
  return samples;
}

double rms(const std::vector<float>& y, double from, double to) {
  double sum = 0;
  const auto a = static_cast<std::size_t>(from), b = static_cast<std::size_t>(to);
  for (std::size_t n = a; n < b; ++n) sum += double(y[n]) * y[n];
  return std::sqrt(sum / static_cast<double>(b - a));
}

int sign_changes(const std::vector<float>& y, double from, double to) {
  int changes = 0;
  for (auto n = static_cast<std::size_t>(from) + 1; n < static_cast<std::size_t>(to); ++n) {
    changes += (y[n - 1] < 0) != (y[n] < 0);
  }
  return changes;
}

TEST(SpeakerExport, TheSoundIsWhereTheTraceSaysAndTheSameEveryRun) {
  ScratchDir dir;
  // Eighths: 100 units, 87 sounding (130 ticks), 12 gap (18 ticks); P8 rests 100 (150 ticks).
  // A of octave 2 (440 Hz) at tick 1, its gap at 131, the rest at 149, C of octave 4
  // (1047 Hz) at 299, its gap at 429; the speaker goes off at 447.
  const std::string arguments = " 'T120 L8 O2 A P8' 'O4 C'";
  const std::string run = test_support::program_path("speaker") + " --headless --trace=" +
                          dir / "trace.tsv" + " --export=";
  ASSERT_EQ(std::system((run + dir / "one.wav" + arguments).c_str()), 0);
  ASSERT_EQ(std::system((run + dir / "two.wav" + arguments).c_str()), 0);
  EXPECT_EQ(read_file(dir / "trace.tsv"),
            trace_of({note(440, 87), gap(12), rest(100), note(1047, 87), gap(12)}));
  const std::string one = read_file(dir / "one.wav");
  EXPECT_FALSE(one.empty());
  EXPECT_TRUE(one == read_file(dir / "two.wav")) << "a second run gives another file";

  int rate = 0;
  const std::vector<float> y = read_sound(dir / "one.wav", rate);
  ASSERT_EQ(rate, 48'000);
  const auto sample = [&](int tick) { return tick * 2048.0 * rate / timer_hz; };
  ASSERT_GE(static_cast<double>(y.size()), sample(447) - 2);
  const double edge = 40;  // samples kept clear of each onset
  // Loud where a note sounds, quiet in the gaps and the rest.
  EXPECT_GT(rms(y, sample(1) + edge, sample(131) - edge), 0.1);
  EXPECT_LT(rms(y, sample(131) + edge, sample(299) - edge), 0.02);
  EXPECT_GT(rms(y, sample(299) + edge, sample(429) - edge), 0.1);
  EXPECT_LT(rms(y, sample(429) + edge, sample(447)), 0.02);
  // The pitches: a square wave of f Hz changes sign 2f times a second.
  const double a_seconds = (sample(131) - sample(1) - 2 * edge) / rate;
  EXPECT_NEAR(sign_changes(y, sample(1) + edge, sample(131) - edge), 2 * 440 * a_seconds, 3);
  const double c_seconds = (sample(429) - sample(299) - 2 * edge) / rate;
  EXPECT_NEAR(sign_changes(y, sample(299) + edge, sample(429) - edge), 2 * 1047 * c_seconds, 3);
}

// --speaker reaches the export: ideal is the default, and the piezo, which has little below
// 1 kHz, turns a 440 Hz note into its upper harmonics (many more sign changes).
TEST(SpeakerExport, ATransducerShapesTheExport) {
  ScratchDir dir;
  const std::string run = test_support::program_path("speaker") + " --headless --export=";
  const std::string arguments = " 'T120 L4 O2 A'";
  ASSERT_EQ(std::system((run + dir / "plain.wav" + arguments).c_str()), 0);
  for (const char* model : {"ideal", "cone", "piezo"}) {
    const std::string file = dir / (std::string(model) + ".wav");
    ASSERT_EQ(std::system((run + file + " --speaker=" + model + arguments).c_str()), 0) << model;
    EXPECT_EQ(read_file(file) == read_file(dir / "plain.wav"), std::string(model) == "ideal") << model;
  }
  int rate = 0;
  const std::vector<float> plain = read_sound(dir / "plain.wav", rate);
  const std::vector<float> piezo = read_sound(dir / "piezo.wav", rate);
  ASSERT_EQ(plain.size(), piezo.size());
  const double from = 0.1 * rate;
  const double to = 0.4 * rate;
  EXPECT_NEAR(sign_changes(plain, from, to), 2 * 440 * 0.3, 3);
  EXPECT_GT(sign_changes(piezo, from, to), 3 * 2 * 440 * 0.3);
}

// A piece that ends on a legato note ends with the speaker on: the file goes on past the
// stop tick until the step back to rest and the model's ring-out have died away, its last
// sample below -60 dB of full scale, in every model and both formats. One that ends in a
// gap ends where the run did: 300 ticks are 614,400 periods, and 24,717 samples lie before
// them at 48 kHz. The trace is the same either way.
TEST(SpeakerExport, ALegatoEndRingsOutAndAQuietEndStaysWhereItWas) {
  ScratchDir dir;
  const double stop_sample = 301 * 2048.0 * 48'000 / timer_hz;  // 24,800.8: where the speaker goes off
  for (const char* model : {"ideal", "cone", "piezo"}) {
    for (const char* format : {"wav", "flac"}) {
      SCOPED_TRACE(std::string(model) + " " + format);
      const std::string run = test_support::program_path("speaker") + " --headless --speaker=" + model +
                              " --trace=" + dir / "trace.tsv" + " --export=" + dir / "x." + format;
      ASSERT_EQ(std::system((run + " 'T120 ML L4 O2 C'").c_str()), 0);
      // C of octave 2 (262 Hz, divisor 4554) for all 300 ticks of the quarter.
      EXPECT_EQ(read_file(dir / "trace.tsv"), "1\tnote\t4554\t300\n301\tstop\n");
      int rate = 0;
      std::vector<float> y = read_sound(dir / (std::string("x.") + format), rate);
      ASSERT_GT(static_cast<double>(y.size()), stop_sample + 1) << "ends at the stop, on a click";
      EXPECT_LT(static_cast<double>(y.size()), stop_sample + rate) << "a tail of a second or more";
      EXPECT_LT(std::fabs(y.back()), 0.001f);
      // The note itself is loud up to its end.
      EXPECT_GT(rms(y, stop_sample - 0.05 * rate, stop_sample - 1), 0.02);

      ASSERT_EQ(std::system((run + " 'T120 MN L4 O2 C'").c_str()), 0);
      EXPECT_EQ(read_file(dir / "trace.tsv"), "1\tnote\t4554\t262\n263\tgap\t18\t37\n300\tstop\n");
      y = read_sound(dir / (std::string("x.") + format), rate);
      EXPECT_EQ(y.size(), 24'717u);
    }
  }
}

// ---- signals ------------------------------------------------------------------------------

// Whether process `pid` has a handler of its own for `sig` (SigCgt in /proc/PID/status).
bool catches(pid_t pid, int sig) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigCgt:")) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1) != 0;
    }
  }
  return false;
}

// Starts build/bin/speaker with `arguments`, standard error into `err`, and the ending
// signals at their default (a test run from a background job would have SIGINT ignored).
// `input`, when given, is its standard input.
pid_t spawn_speaker(const std::vector<std::string>& arguments, const std::string& err,
                    int input = -1) {
  std::vector<std::string> words = {test_support::program_path("speaker")};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  if (input >= 0) {
    posix_spawn_file_actions_adddup2(&files, input, 0);
  } else {
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// The exit status of `pid`, or -N when signal N killed it (not ended in order); one that
// has not ended after a long while is killed and counts as -1000.
int exit_of(pid_t pid) {
  int status = 0;
  if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1000;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(SpeakerSignals, TermAndHupEndARealTimeRunInOrder) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    ScratchDir dir;
    const pid_t pid = spawn_speaker({"--audio=none", "ML T32 A1..."}, dir / "err");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return catches(pid, sig); })) << "no handler installed";
    ::kill(pid, sig);
    EXPECT_EQ(exit_of(pid), 128 + sig);
    EXPECT_EQ(read_file(dir / "err"),
              std::string("speaker: ended by SIG") + (sig == SIGTERM ? "TERM" : "HUP") + "\n");
  }
}

TEST(SpeakerSignals, ASignalEndsARunThatWaitsForItsNextLine) {
  for (const char* host : {"--audio=none", "--headless"}) {
    SCOPED_TRACE(host);
    ScratchDir dir;
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // A line that plays, then nothing more: the writing end stays open.
    const std::string line = "T255 L64 C\n";
    ASSERT_EQ(::write(pipe_fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    const pid_t pid = spawn_speaker({host, "--file=-"}, dir / "err", pipe_fds[0]);
    ::close(pipe_fds[0]);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(eventually([&] { return catches(pid, SIGINT); })) << "no handler installed";
    ::kill(pid, SIGINT);
    EXPECT_EQ(exit_of(pid), 130);
    ::close(pipe_fds[1]);
  }
}

TEST(SpeakerSignals, CtrlCDuringAnExportLeavesNoFile) {
  ScratchDir dir;
  // 21 quarter notes, then ten of each text in the one above it: 21,000 notes, about three
  // hours of sound, rendered at 192 kHz: far longer than the signal takes to come.
  const pid_t pid = spawn_speaker({"--headless", "--rate=192000", "--export=" + dir / "long.wav",
                                   "--let", "A=CDEFGABCDEFGABCDEFGAB", "--let",
                                   "B=XA;XA;XA;XA;XA;XA;XA;XA;XA;XA;", "--let",
                                   "C=XB;XB;XB;XB;XB;XB;XB;XB;XB;XB;", "XC;XC;XC;XC;XC;XC;XC;XC;XC;XC;"},
                                  dir / "err");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(eventually([&] { return catches(pid, SIGINT); })) << "no handler installed";
  ::kill(pid, SIGINT);
  EXPECT_EQ(exit_of(pid), 130);
  EXPECT_EQ(read_file(dir / "err"), "") << "Ctrl+C is the user's own doing: no message";
  // Neither the export nor its temporary file is left: only the file of standard error.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"err"});
}

// ---- in a terminal ------------------------------------------------------------------------

// The terminal's modes before and after (stty -g), and the exit status, in files of `dir`;
// then "done" where the next output of the shell would go, and the pane stays.
std::string in_pane(const ScratchDir& dir, const std::string& arguments,
                    const std::string& environment = "") {
  return "stty -g > " + dir / "before" + "; env TERM=tmux-256color LANG=C.UTF-8 " + environment +
         test_support::program_path("speaker") + " " + arguments + "; s=$?; stty -g > " +
         dir / "after" + "; echo status $s > " + dir / "status" + "; echo done; exec cat";
}

TEST(SpeakerTerminal, TheStatusLineShowsWhatIsHeardAndIsClearedAtTheEnd) {
  ScratchDir dir;
  // Quarter notes at tempo 240, 148 ticks each: E and F, then 24 of D, in all 3,848 ticks
  // (6.6 s) after the first.
  TmuxSession pane(in_pane(dir, "--audio=none 'T240 L4 O3' 'EF' '" + std::string(24, 'D') + "'"));
  ASSERT_TRUE(eventually([&] { return pane.line(1).find("argument 3") != std::string::npos; }))
      << pane.line(1);
  const std::string status = pane.line(1);
  EXPECT_NE(status.find("DDD"), std::string::npos) << status;
  EXPECT_NE(status.find("O3 D 587 Hz"), std::string::npos) << "the note's octave, name and pitch: " << status;
  EXPECT_NE(status.find(" / 0:06.6"), std::string::npos) << "the time in all: " << status;
  ASSERT_TRUE(eventually([&] { return holds_line(dir / "status"); }, 30));
  EXPECT_EQ(read_file(dir / "status"), "status 0\n");
  ASSERT_TRUE(eventually([&] { return pane.line(1) == "done"; })) << pane.line(1);
}

TEST(SpeakerTerminal, NoStatusLineWhenStandardErrorIsNoTerminal) {
  ScratchDir dir;
  TmuxSession pane(in_pane(dir, "--audio=none 'T255 L64 CDEFGAB' 2>" + dir / "err"));
  ASSERT_TRUE(eventually([&] { return holds_line(dir / "status"); }, 30));
  EXPECT_EQ(read_file(dir / "status"), "status 0\n");
  EXPECT_EQ(read_file(dir / "err"), "");
}

TEST(SpeakerTerminal, CtrlCStopsTheSoundAndLeavesTheLineClean) {
  ScratchDir dir;
  // One legato whole note with three dots at tempo 32: 3000 + 1500 + 750 + 375 units,
  // 8437 ticks, about 14.5 s, through SDL's disk driver at its real-time pace.
  TmuxSession pane(in_pane(dir, "--audio=device 'ML T32 O2 A1...'",
                           "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + dir / "sound.raw" + " "));
  ASSERT_TRUE(eventually([&] { return pane.line(1).find("O2 A 440 Hz") != std::string::npos; }))
      << pane.line(1);
  pane.keys("C-c");
  ASSERT_TRUE(eventually([&] { return holds_line(dir / "status"); }, 30)) << "Ctrl+C did not end it";
  EXPECT_EQ(read_file(dir / "status"), "status 130\n");
  // The status line (and the terminal's "^C") are gone: the next output starts the line.
  ASSERT_TRUE(eventually([&] { return pane.line(1) == "done"; })) << pane.line(1);
  EXPECT_EQ(read_file(dir / "after"), read_file(dir / "before")) << "the terminal's modes";
  // Far less than the note was played: it stopped, it did not play out.
  const std::uintmax_t bytes = fs::file_size(dir / "sound.raw");
  EXPECT_LT(bytes, 14ull * 48'000 * sizeof(float) / 2) << bytes;
}

// The first time a status line shows ("0:01.2" of "... A2  0:01.2 / 0:14.5"), in tenths of
// a second, or -1.
int shown_tenths(const std::string& line) {
  for (std::size_t colon = line.find(':'); colon != std::string::npos; colon = line.find(':', colon + 1)) {
    std::size_t from = colon;
    while (from > 0 && std::isdigit(static_cast<unsigned char>(line[from - 1]))) --from;
    if (from == colon || colon + 5 > line.size()) continue;
    const std::string rest = line.substr(colon + 1, 4);
    if (!std::isdigit(static_cast<unsigned char>(rest[0])) ||
        !std::isdigit(static_cast<unsigned char>(rest[1])) || rest[2] != '.' ||
        !std::isdigit(static_cast<unsigned char>(rest[3]))) {
      continue;
    }
    return (std::stoi(line.substr(from, colon - from)) * 60 + std::stoi(rest.substr(0, 2))) * 10 +
           (rest[3] - '0');
  }
  return -1;
}

TEST(SpeakerTerminal, ASilentRunStoppedAndContinuedGoesOnWhereItStopped) {
  ScratchDir dir;
  // One legato note of about 14.5 s (as above), on the silent sink.
  TmuxSession pane(in_pane(dir, "--audio=none 'ML T32 O2 A1...'"));
  ASSERT_TRUE(eventually([&] { return shown_tenths(pane.line(1)) >= 0; })) << pane.line(1);
  const int pid = pane.child_pid();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  ASSERT_TRUE(eventually([&] { return platform::terminal::testing::process_state(pid) == 'T'; }));
  const int before = shown_tenths(pane.line(1));
  // The stop itself must last: two seconds of music fall due while the process stands still.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  int after = -1;
  ASSERT_TRUE(eventually([&] {
    after = shown_tenths(pane.line(1));
    return after > before;
  })) << pane.line(1);
  // Picked up where it stood (a tenth or so later), not two seconds on.
  EXPECT_LT(after, before + 10) << pane.line(1);
  pane.keys("C-c");
  ASSERT_TRUE(eventually([&] { return holds_line(dir / "status"); }, 30));
  EXPECT_EQ(read_file(dir / "status"), "status 130\n");
}

// The pane's text as one string, its lines joined by newlines.
std::string pane_text(const TmuxSession& pane) {
  std::string text;
  for (const std::string& line : pane.lines()) text += line + "\n";
  return text;
}

TEST(SpeakerTerminal, CtrlZTakesTheStatusLineAwayAndTheContinueBringsItBack) {
  ScratchDir dir;
  // A person's shell, with job control: Ctrl+Z, then fg.
  TmuxSession pane("env PS1='$ ' bash --norc --noprofile -i");
  ASSERT_TRUE(eventually([&] { return pane.line(1).starts_with("$"); })) << pane_text(pane);
  // One legato note of about 14.5 s (as above), on the silent sink.
  pane.text("env TERM=tmux-256color LANG=C.UTF-8 " + test_support::program_path("speaker") +
            " --audio=none 'ML T32 O2 A1...'");
  pane.keys("Enter");
  ASSERT_TRUE(eventually([&] { return pane_text(pane).find("O2 A 440 Hz") != std::string::npos; }))
      << pane_text(pane);
  pane.keys("C-z");
  ASSERT_TRUE(eventually([&] { return pane_text(pane).find("Stopped") != std::string::npos; }))
      << pane_text(pane);
  const std::string stopped = pane_text(pane);
  EXPECT_EQ(stopped.find("440 Hz"), std::string::npos) << "the status line stayed:\n" << stopped;
  EXPECT_EQ(stopped.find("^Z"), std::string::npos) << stopped;
  pane.text("fg");
  pane.keys("Enter");
  // Back where the shell's fg left the cursor, and going on.
  ASSERT_TRUE(eventually([&] {
    const std::vector<std::string> lines = pane.lines();
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("440 Hz") != std::string::npos && shown_tenths(line) > 0;
    });
  })) << pane_text(pane);
  pane.keys("C-c");
  pane.text("echo status $?");
  pane.keys("Enter");
  ASSERT_TRUE(eventually([&] { return pane_text(pane).find("status 130") != std::string::npos; }))
      << pane_text(pane);
}

// Every line the pane ever showed, its scrollback included, each wrapped line joined back
// into the one that was written, trailing blanks dropped, empty ones left out.
std::vector<std::string> written_lines(const TmuxSession& pane) {
  std::vector<std::string> lines;
  std::istringstream in(pane.tmux("capture-pane -p -J -S -"));
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

TEST(SpeakerTerminal, TheLineFitsEveryWidthAndLeavesNothingBehind) {
  // Tab-indented lines with tabs between the notes; sixteenths at tempo 255 (23 units, 34
  // ticks, 58 ms each): 29 notes, about 1.7 s.
  ScratchDir dir;
  std::ofstream(dir / "tune.txt") << "\tT255 L16\n\t\tCDEFGAB\t>CDEFGAB\t\n"
                                     "\t\t<CDEFGAB\t\tCDEFGAB\tC\n";
  const std::vector<int> widths = {1, 2, 3, 7, 16, 30, 41, 60, 79, 80, 120, 200};
  std::vector<std::unique_ptr<ScratchDir>> dirs;
  std::vector<std::unique_ptr<TmuxSession>> panes;
  for (const int width : widths) {
    dirs.push_back(std::make_unique<ScratchDir>());
    panes.push_back(std::make_unique<TmuxSession>(
        in_pane(*dirs.back(), "--audio=none --file=" + dir / "tune.txt"), width, 10));
  }
  // While it plays: one line, on the first row, short of the last column (from width 7
  // on, where the time fits).
  for (std::size_t i = 0; i < widths.size(); ++i) {
    SCOPED_TRACE(widths[i]);
    if (widths[i] < 7) continue;
    std::vector<std::string> shown;
    ASSERT_TRUE(eventually([&] {
      shown = written_lines(*panes[i]);
      return !shown.empty() && shown[0].find("0:0") != std::string::npos;
    })) << "no status line";
    EXPECT_EQ(shown.size(), 1u) << shown.back();
    EXPECT_LT(characters(shown[0]), static_cast<std::size_t>(widths[i])) << shown[0];
  }
  for (std::size_t i = 0; i < widths.size(); ++i) {
    SCOPED_TRACE(widths[i]);
    const TmuxSession& pane = *panes[i];
    ASSERT_TRUE(eventually([&] { return holds_line(*dirs[i] / "status"); }, 30));
    EXPECT_EQ(read_file(*dirs[i] / "status"), "status 0\n");
    // Afterwards only what the shell wrote, where the status line stood.
    std::vector<std::string> left;
    ASSERT_TRUE(eventually([&] {
      left = written_lines(pane);
      return !left.empty() && left.back() == "done";
    })) << (left.empty() ? "" : left.back());
    EXPECT_EQ(left, std::vector<std::string>{"done"});
  }
}

// A pane that waits for Enter before it runs in_pane(), so that everything the command
// writes can be recorded (pipe-pane) from its first byte; the bytes are in dir/"written".
std::unique_ptr<TmuxSession> recorded_pane(const ScratchDir& dir, const std::string& arguments,
                                           const std::string& environment = "") {
  auto pane = std::make_unique<TmuxSession>("read go; " + in_pane(dir, arguments, environment));
  pane->tmux("pipe-pane -o " + shell_quoted("cat > " + dir / "written"));
  pane->keys("Enter");
  return pane;
}

TEST(SpeakerTerminal, ADumbTerminalGetsTheLineWithoutEscapes) {
  ScratchDir dir;
  const auto pane = recorded_pane(dir, "--audio=none 'T255 L16 CDEFGAB>CDEFGAB'", "TERM=dumb ");
  ASSERT_TRUE(eventually([&] { return pane->line(2).find("argument 1") != std::string::npos; }))
      << pane->line(2);
  ASSERT_TRUE(eventually([&] { return holds_line(dir / "status"); }, 30));
  EXPECT_EQ(read_file(dir / "status"), "status 0\n");
  ASSERT_TRUE(eventually([&] { return written_lines(*pane) == std::vector<std::string>{"done"}; }))
      << pane->line(2);
  const std::string written = read_file(dir / "written");
  EXPECT_NE(written.find("\rargument 1  "), std::string::npos) << "the line was drawn";
  EXPECT_EQ(written.find('\x1b'), std::string::npos) << "an escape reached a dumb terminal";
}

TEST(SpeakerTerminal, QuietDrawsNoLineButStillReportsTheFailure) {
  ScratchDir dir;
  const auto pane = recorded_pane(dir, "--quiet --audio=none 'T255 L16 CDEFGAB' O9");
  ASSERT_TRUE(eventually([&] { return holds_line(dir / "status"); }, 30));
  EXPECT_EQ(read_file(dir / "status"), "status 1\n");
  std::vector<std::string> shown;
  ASSERT_TRUE(eventually([&] {
    shown = written_lines(*pane);
    return !shown.empty() && shown.back() == "done";
  }));
  const std::string written = read_file(dir / "written");
  EXPECT_NE(written.find("speaker: Illegal function call at argument 2, column 1: octave 9 is "
                         "outside 0 to 6\r\n  O9\r\n  ^^\r\n"),
            std::string::npos)
      << written;
  EXPECT_EQ(written.find("argument 1"), std::string::npos) << "a status line was drawn";
  EXPECT_EQ(written.find('\x1b'), std::string::npos);
}

TEST(SpeakerTerminal, TypedLinesGoOnAfterOneFailsAndTheStatusSaysSo) {
  // Lines typed at the terminal, as a person types them: the second fails, the third still
  // plays; Ctrl+D ends the input. Sixty-fourths at tempo 255: 5 units, 4 sounding (6 ticks).
  ScratchDir dir;
  TmuxSession pane(in_pane(dir, "--headless --trace=" + dir / "trace.tsv" + " --file=- 2>" + dir / "err"));
  pane.text("T255 L64 C");
  pane.keys("Enter");
  pane.text("O9");
  pane.keys("Enter");
  ASSERT_TRUE(eventually([&] { return read_file(dir / "err").find("^^\n") != std::string::npos; }))
      << "the failing line was not reported as it was typed";
  pane.text("D");
  pane.keys("Enter");
  pane.keys("C-d");
  ASSERT_TRUE(eventually([&] { return holds_line(dir / "status"); }, 30));
  EXPECT_EQ(read_file(dir / "status"), "status 1\n");
  EXPECT_EQ(read_file(dir / "err"),
            "speaker: Illegal function call at line 2, column 1: octave 9 is outside 0 to 6\n"
            "  O9\n  ^^\n");
  // C and D sounded, whole: the failure dropped nothing of the lines before it.
  std::vector<std::string> notes;
  std::istringstream trace(read_file(dir / "trace.tsv"));
  for (std::string entry; std::getline(trace, entry);) {
    if (entry.find("\tnote\t") != std::string::npos) notes.push_back(entry.substr(entry.find("\tnote\t") + 1));
  }
  EXPECT_EQ(notes, (std::vector<std::string>{"note\t" + std::to_string(divisor(1047)) + "\t6",
                                             "note\t" + std::to_string(divisor(1175)) + "\t6"}));
}

}  // namespace
