// Every option that takes a value, in every command that takes it, in both forms people
// type: "--speaker=cone" and "--speaker cone". The built binaries are run as a user runs
// them; a value each option refuses shows in the message that it was read, and the two
// forms must give the same message and status.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using test_support::read_file;
using test_support::ScratchDir;

struct Ran {
  int status = -1;
  std::string err;
};

// Runs `command` with `arguments` (already quoted for the shell), nothing on standard input.
Ran run(const std::string& command, const std::string& arguments) {
  ScratchDir dir("option_forms");
  const std::string line = test_support::program_path(command) + " " + arguments + " </dev/null >" +
                           dir / "out" + " 2>" + dir / "err";
  const int status = std::system(line.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(dir / "err")};
}

struct ValueCase {
  const char* option;
  const char* value;    // one the option refuses, with a message that quotes it
  const char* before;   // options the line needs for the value to be looked at
  const char* message;  // the line starts with "COMMAND: " and this
};

// Options of the three programs, each with a value it refuses.
const std::vector<ValueCase> program_cases = {
    {"--audio", "loud", "", "--audio must be auto, device or none, not \"loud\""},
    {"--audio-buffer", "10", "", "--audio-buffer must be a whole number of frames from 64 to 8192, not \"10\""},
    {"--volume", "101", "",
     "--volume must be a number from 0 to 100 (percent of the default level), not \"101\""},
    {"--speaker", "horn", "", "--speaker must be ideal, cone or piezo, not \"horn\""},
    {"--keys", "X1@1", "--headless", "--keys: entry 1 \"X1@1\" (at character 1): unknown key name \"X1\""},
    {"--export", "take.mp3", "--headless", "--export: \"take.mp3\" must end in .wav or .flac (or .mid or .midi)"},
    {"--rate", "7", "--headless", "--rate must be a whole number of hertz from 8000 to 192000, not \"7\""},
    {"--trace", "/nonexistent/t.tsv", "--headless",
     "--trace: cannot write \"/nonexistent/t.tsv\""},
    {"--plot", "/nonexistent/p.svg", "--headless",
     "--plot: cannot write \"/nonexistent/p.svg\""},
    {"--screen-dump", "d.txt@soon", "--headless",
     "--screen-dump: bad time \"soon\" (seconds, e.g. 0.5) after @ in \"d.txt@soon\""},
};

// speaker's: its own, and the host options it takes.
const std::vector<ValueCase> speaker_cases = {
    {"--let", "A-B=1", "", "--let: bad name \"A-B\": a name is letters and digits only (A to Z, 0 to 9)"},
    {"--file", "/nonexistent/tune.txt", "",
     "--file: cannot read \"/nonexistent/tune.txt\": no such file or directory"},
    {"--audio", "loud", "", "--audio must be auto, device or none, not \"loud\""},
    {"--audio-buffer", "10", "", "--audio-buffer must be a whole number of frames from 64 to 8192, not \"10\""},
    {"--volume", "101", "",
     "--volume must be a number from 0 to 100 (percent of the default level), not \"101\""},
    {"--speaker", "horn", "", "--speaker must be ideal, cone or piezo, not \"horn\""},
    // speaker writes tune files too, so its message names .txt among the endings.
    {"--export", "take.mp3", "--headless",
     "--export: \"take.mp3\" must end in .wav or .flac (or .mid, .midi or .txt)\n"},
    {"--rate", "7", "--headless", "--rate must be a whole number of hertz from 8000 to 192000, not \"7\""},
    {"--trace", "/nonexistent/t.tsv", "--headless",
     "--trace: cannot write \"/nonexistent/t.tsv\""},
    {"--plot", "/nonexistent/p.svg", "--headless",
     "--plot: cannot write \"/nonexistent/p.svg\""},
};

TEST(OptionForms, AValueAfterEqualsOrAsTheNextArgumentIsReadTheSame) {
  struct Command {
    const char* name;
    const std::vector<ValueCase>* cases;
    const char* after;  // what the line needs after the option to be run at all
  };
  const Command commands[] = {{"kestrune", &program_cases, ""},
                              {"morvante", &program_cases, ""},
                              {"taskilor", &program_cases, ""},
                              {"speaker", &speaker_cases, "C"}};
  for (const Command& command : commands) {
    for (const ValueCase& c : *command.cases) {
      const std::string option(c.option), value(c.value);
      const std::string head = std::string(c.before) + " ";
      const std::string tail = std::string(" ") + command.after;
      const std::string expected = std::string(command.name) + ": " + c.message;
      const Ran joined = run(command.name, head + option + "=" + value + tail);
      const Ran spaced = run(command.name, head + option + " " + value + tail);
      SCOPED_TRACE(std::string(command.name) + " " + option + " " + value);
      EXPECT_EQ(joined.status, 2);
      EXPECT_TRUE(joined.err.starts_with(expected)) << joined.err;
      EXPECT_EQ(std::count(joined.err.begin(), joined.err.end(), '\n'), 1) << joined.err;
      EXPECT_EQ(spaced.status, joined.status);
      EXPECT_EQ(spaced.err, joined.err);
    }
  }
}

// A value taken from the next argument is used as the one after "=" is: the run goes
// through and writes where it was told.
TEST(OptionForms, ARunWithSpacedValuesWritesItsOutputs) {
  for (const char* command : {"kestrune", "morvante", "taskilor", "speaker"}) {
    SCOPED_TRACE(command);
    ScratchDir dir("option_forms");
    const bool is_speaker = std::string(command) == "speaker";
    const std::string keys = std::string(command) == "kestrune" ? "F6@0.5,F10@5" : "Space@1";
    const std::string rest =
        is_speaker ? " --let A=L64C 'XA;'" : " --keys " + keys + " --screen-dump " + dir / "d.txt";
    const Ran r = run(command, "--headless --speaker cone --rate 8000 --trace " + dir / "t.tsv" +
                                   " --export " + dir / "e.wav" + rest);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(read_file(dir / "t.tsv").empty());
    EXPECT_FALSE(read_file(dir / "e.wav").empty());
    if (!is_speaker) {
      EXPECT_FALSE(read_file(dir / "d.txt").empty());
    }
  }
}

}  // namespace
