/*
 * Tests the option parser through small tables: two host options plus one local option, and a
 * single row with a lone-argument form. Handlers write into local objects, so the tests check both
 * the returned error and given map and what the handlers stored. Because that stored state
 * outlives a call to the parser, tests that need a clean start make a new object or clear it.
 */
#include "app/option_table.h"

#include <gtest/gtest.h>

#include "app/options.h"

namespace app {
namespace {

// Passes no operand handler, so a plain word is refused. The span points into args, which lives
// until the call returns.
AppliedOptions apply(std::initializer_list<std::string_view> args, const OptionTable& table) {
  return apply_options(std::span<const std::string_view>(args.begin(), args.size()), table);
}

// A command that takes two of the host options and one of its own, as a front end over the
// same hosts would.
struct SmallCommand {
  Options host;
  std::vector<std::string> words;
  // The rows refer to host and words of this object, so a table must not be used after its
  // SmallCommand is gone. Each call builds a fresh table over the same fields.
  OptionTable table() {
    OptionTable t = select_options(host_option_table(host), {"--headless", "--export"});
    t.push_back({"--word", OptionRule::Value::required, true,
                 [this](std::string_view value) {
                   // Gives the tests a value that passes the row's rules and fails in the handler.
                   if (value == "bad") return std::string("--word: bad");
                   words.emplace_back(value);
                   return std::string();
                 },
                 "  --word=W\n"});
    return t;
  }
};

TEST(OptionTable, ASelectionTakesItsRowsAndRefusesTheRest) {
  SmallCommand c;
  const AppliedOptions ok = apply({"--word=a", "--headless", "--export=x.wav", "--word=b"}, c.table());
  ASSERT_EQ(ok.error, "");
  EXPECT_EQ(c.host.host, Options::HostKind::headless);
  EXPECT_EQ(c.host.export_path, "x.wav");
  EXPECT_EQ(c.words, (std::vector<std::string>{"a", "b"}));
  // given has one entry for --word though it came twice; the repeats show up in words instead.
  EXPECT_EQ(ok.given, (GivenOptions{{"--export", "--export"}, {"--headless", "--headless"}, {"--word", "--word"}}));

  SmallCommand d;
  // --window is a row of the host table, but it was not selected, so here it is as unknown as a
  // misspelling.
  EXPECT_EQ(apply({"--headless", "--window"}, d.table()).error,
            "unknown option \"--window\" (see --help)");
}

TEST(OptionTable, RowsRuleTheirValuesAndTheFirstProblemEndsTheLine) {
  SmallCommand c;
  const OptionTable t = c.table();
  EXPECT_EQ(apply({"--headless=yes"}, t).error, "--headless takes no value");
  EXPECT_EQ(apply({"--export"}, t).error, "--export needs a value: --export=... or --export ...");
  // The earlier calls on t do not count towards this: given starts empty in every call.
  EXPECT_EQ(apply({"--headless", "--headless"}, t).error, "--headless is given twice");
  // --export may come twice, for a sound file and a MIDI file, never two of one kind.
  SmallCommand both, sounds, midis;
  // Each pair gets its own command because the --export handler judges a repeat by the path
  // already stored in Options, which would carry over from one call to the next.
  EXPECT_EQ(apply({"--export=a.wav", "--export=b.mid"}, both.table()).error, "");
  EXPECT_EQ(both.host.export_path, "a.wav");
  EXPECT_EQ(both.host.midi_path, "b.mid");
  EXPECT_EQ(apply({"--export=a.wav", "--export=b.flac"}, sounds.table()).error,
            "--export names two sound files");
  EXPECT_EQ(apply({"--export=a.mid", "--export=b.MIDI"}, midis.table()).error,
            "--export names two MIDI files");
  EXPECT_EQ(apply({"word"}, t).error,
            "unexpected argument \"word\" (the programs take only host options; see --help)");
  c.words.clear();
  // The handler's answer ends the walk at the first argument, so "later" is not stored.
  EXPECT_EQ(apply({"--word=bad", "--word=later"}, t).error, "--word: bad");
  EXPECT_TRUE(c.words.empty());
}

// As getopt_long reads a required value: after "=" or the whole next argument, whatever it
// is; a flag never takes the next argument.
TEST(OptionTable, AValueIsAfterEqualsOrTheNextArgument) {
  struct Case {
    std::vector<std::string_view> args;
    const char* error;
    std::vector<std::string> words;
    std::vector<std::string> operands;  // with a command that takes them
  };
  // The value rows show that an option takes whatever comes next, even "--headless" or "--". In
  // the last row "--" stands where no value is awaited, so it turns the rest into operands.
  const Case cases[] = {
      {{"--word=a"}, "", {"a"}, {}},
      {{"--word", "a"}, "", {"a"}, {}},
      {{"--word", "a=b"}, "", {"a=b"}, {}},
      {{"--word", "--headless"}, "", {"--headless"}, {}},
      {{"--word", "-"}, "", {"-"}, {}},
      {{"--word", "--"}, "", {"--"}, {}},
      {{"--word", "a", "b"}, "", {"a"}, {"b"}},
      {{"--headless", "a"}, "", {}, {"a"}},
      {{"--word", ""}, "--word needs a value: --word=... or --word ...", {}, {}},
      {{"--word"}, "--word needs a value: --word=... or --word ...", {}, {}},
      {{"--word", "bad"}, "--word: bad", {}, {}},
      {{"--", "--word", "a"}, "", {}, {"--word", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : std::string(c.args[0]) + " ...");
    // New for each case, so words holds what this line alone stored.
    SmallCommand command;
    std::vector<std::string> operands;
    const AppliedOptions applied =
        apply_options(std::span<const std::string_view>(c.args), command.table(),
                      [&](std::string_view operand) { operands.emplace_back(operand); });
    EXPECT_EQ(applied.error, c.error);
    if (applied.error.empty()) {
      EXPECT_EQ(command.words, c.words);
      EXPECT_EQ(operands, c.operands);
    }
  }
}

// A row that a lone argument stands for ("-" for --file=-) is named as typed.
TEST(OptionTable, AnArgumentStandingForAnOptionIsNamedAsTyped) {
  std::string file;
  const OptionTable table = {{"--file", OptionRule::Value::required, false,
                              [&](std::string_view value) {
                                file = std::string(value);
                                return std::string();
                              },
                              "", "-"}};
  // The operand handler drops what it gets; it is there so that "x" and "--" are accepted.
  auto run = [&](std::initializer_list<std::string_view> args) {
    file.clear();
    return apply_options(std::span<const std::string_view>(args.begin(), args.size()), table,
                         [](std::string_view) {});
  };
  const AppliedOptions alone = run({"x", "-"});
  EXPECT_EQ(alone.error, "");
  EXPECT_EQ(file, "-");
  EXPECT_EQ(alone.given, (GivenOptions{{"--file", "-"}}));
  EXPECT_EQ(run({"--", "-"}).error, "") << "wherever it stands";
  EXPECT_EQ(file, "-");
  // Here "-" is consumed as the value of --file, so the option counts as typed "--file".
  EXPECT_EQ(run({"--file", "-"}).given, (GivenOptions{{"--file", "--file"}}));
  EXPECT_EQ(run({"-", "-"}).error, "- is given twice");
  EXPECT_EQ(run({"--file=a", "-"}).error, "--file and - are given together (- is --file=-)");
  EXPECT_EQ(run({"-", "--file", "a"}).error, "- and --file are given together (- is --file=-)");
}

TEST(OptionTable, HelpListsTheRowsInTheOrderSelected) {
  Options o;
  // --rate is asked for first though the host table lists --window first, which shows that the
  // selection sets the order.
  const OptionTable t = select_options(host_option_table(o), {"--rate", "--window"});
  EXPECT_EQ(options_help(t),
            "  --rate=HZ                sample rate of the export, 8000 to 192000 (default 48000)\n"
            "  --window                 an SDL2 window instead of the terminal\n");
}

}  // namespace
}  // namespace app
