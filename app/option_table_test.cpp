#include "app/option_table.h"

#include <gtest/gtest.h>

#include "app/options.h"

namespace app {
namespace {

AppliedOptions apply(std::initializer_list<std::string_view> args, const OptionTable& table) {
  return apply_options(std::span<const std::string_view>(args.begin(), args.size()), table);
}

// A command that takes two of the host options and one of its own, as a front end over the
// same hosts would.
struct SmallCommand {
  Options host;
  std::vector<std::string> words;
  OptionTable table() {
    OptionTable t = select_options(host_option_table(host), {"--headless", "--export"});
    t.push_back({"--word", OptionRule::Value::required, true,
                 [this](std::string_view value) {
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
  EXPECT_EQ(ok.given, (std::set<std::string, std::less<>>{"--export", "--headless", "--word"}));

  SmallCommand d;
  EXPECT_EQ(apply({"--headless", "--window"}, d.table()).error,
            "unknown option \"--window\" (see --help)");
}

TEST(OptionTable, RowsRuleTheirValuesAndTheFirstProblemEndsTheLine) {
  SmallCommand c;
  const OptionTable t = c.table();
  EXPECT_EQ(apply({"--headless=yes"}, t).error, "--headless takes no value");
  EXPECT_EQ(apply({"--export"}, t).error, "--export needs a value: --export=...");
  EXPECT_EQ(apply({"--headless", "--headless"}, t).error, "--headless is given twice");
  // --export may come twice, for a sound file and a MIDI file, never two of one kind.
  SmallCommand both, sounds, midis;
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
  EXPECT_EQ(apply({"--word=bad", "--word=later"}, t).error, "--word: bad");
  EXPECT_TRUE(c.words.empty());
}

TEST(OptionTable, HelpListsTheRowsInTheOrderSelected) {
  Options o;
  const OptionTable t = select_options(host_option_table(o), {"--rate", "--window"});
  EXPECT_EQ(options_help(t),
            "  --rate=HZ                sample rate of the export, 8000 to 192000 (default 48000)\n"
            "  --window                 an SDL2 window instead of the terminal\n");
}

}  // namespace
}  // namespace app
