// The speaker's core on the headless host: variables, which lines are calls, what is heard
// at a given moment, and a failure as a front end receives it.
#include "speaker/player.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "platform/headless/headless_host.h"

namespace speaker {
namespace {

constexpr std::uint64_t tick_periods = platform::playback_tick_periods;

TEST(DefineVariable, ANumberIsWhatReadsWhollyAsOneAndAnythingElseIsAText) {
  struct Case {
    const char* definition;
    bool number;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {"A=3", true, 3, ""},        {"A=-2.5", true, -2.5, ""}, {"A=+7", true, 7, ""},
      {"A=.5", true, 0.5, ""},     {"A=1e2", true, 100, ""},   {"A=3C", false, 0, "3C"},
      {"A=", false, 0, ""},        {"A=inf", false, 0, "inf"}, {"A=0x10", false, 0, "0x10"},
      {"A= 3", false, 0, " 3"},    {"A=1e", false, 0, "1e"},   {"A=L8 C=D", false, 0, "L8 C=D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition);
    services::MusicVariables variables;
    ASSERT_EQ(define_variable(variables, c.definition), "");
    ASSERT_EQ(variables.size(), 1u);
    const auto& value = variables.begin()->second;
    if (c.number) {
      ASSERT_TRUE(std::holds_alternative<double>(value));
      EXPECT_EQ(std::get<double>(value), c.value);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(value));
      EXPECT_EQ(std::get<std::string>(value), c.text);
    }
  }
}

TEST(DefineVariable, BadDefinitionsAreRefusedAndNamed) {
  services::MusicVariables variables;
  EXPECT_NE(define_variable(variables, "A_B=1").find("\"A_B\""), std::string::npos);
  EXPECT_NE(define_variable(variables, "Ä=1").find("bad name"), std::string::npos);
  EXPECT_NE(define_variable(variables, "=1").find("no name"), std::string::npos);
  EXPECT_NE(define_variable(variables, "AB").find("NAME=VALUE"), std::string::npos);
  EXPECT_TRUE(variables.empty());
}

// A number past the largest a double holds is a number too large, not a text; one below
// the smallest is as good as 0.
TEST(DefineVariable, ANumberTooLargeIsSaidSo) {
  struct Case {
    const char* definition;
    const char* error;
  };
  const Case cases[] = {
      {"A=1e309", "--let \"A\": \"1e309\" is a number too large to hold (beyond 1.8e308)"},
      {"A=-2e308", "--let \"A\": \"-2e308\" is a number too large to hold (beyond 1.8e308)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.definition);
    services::MusicVariables variables;
    EXPECT_EQ(define_variable(variables, c.definition), c.error);
    EXPECT_TRUE(variables.empty());
  }
  const std::string digits = "N=1" + std::string(400, '0');
  services::MusicVariables variables;
  EXPECT_EQ(define_variable(variables, digits),
            "--let \"N\": \"1" + std::string(400, '0') + "\" is a number too large to hold (beyond 1.8e308)");
  EXPECT_EQ(define_variable(variables, "M=1.7e308"), "");
  EXPECT_EQ(define_variable(variables, "S=1e-400"), "");
  EXPECT_EQ(std::get<double>(variables.at("S")), 0.0);
}

// A name given twice, in any case, is refused, naming both as typed.
TEST(DefineVariable, ANameGivenTwiceIsRefused) {
  struct Case {
    const char* first;
    const char* second;
    const char* error;
  };
  const Case cases[] = {
      {"A=C", "A=D", "--let: \"A\" is given twice"},
      {"A=C", "a=D", "--let: \"a\" is given twice (as \"A\" before: names ignore case)"},
      {"Oct=1", "OCT=3", "--let: \"OCT\" is given twice (as \"Oct\" before: names ignore case)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    services::MusicVariables variables;
    ASSERT_EQ(define_variable(variables, c.first), "");
    EXPECT_EQ(define_variable(variables, c.second), c.error);
    ASSERT_EQ(variables.size(), 1u);
    EXPECT_EQ(variables.begin()->first, std::string(c.first).substr(0, std::string(c.first).find('=')));
  }
}

TEST(CallLines, BlankAndCommentLinesAreNoCalls) {
  EXPECT_TRUE(is_call_line("C"));
  EXPECT_TRUE(is_call_line("  L8 C # a note"));
  EXPECT_FALSE(is_call_line(""));
  EXPECT_FALSE(is_call_line(" \t \r"));
  EXPECT_FALSE(is_call_line("# comment"));
  EXPECT_FALSE(is_call_line("\t  #indented"));
}

// Runs virtual time on to `tick`.
void run_to(platform::Host& host, std::uint64_t tick) {
  platform::WaitFor until;
  until.deadline = tick * tick_periods;
  while (host.now() < *until.deadline) host.wait(until);
}

TEST(Player, SoundingNamesTheNoteHeardNowAndWhereItCameFrom) {
  platform::headless::HeadlessHost host({});
  Player player(host, {});
  EXPECT_FALSE(player.sounding().playing);
  // In background mode the calls return at once. Quarter notes of 262 + 37 ticks: C from
  // tick 1, D from 300, the rest of the second call from 599; the speaker goes off at 899.
  player.play("MB L4 C D", Origin{Origin::Kind::line, 3});
  player.play("  P4", Origin{Origin::Kind::line, 5});
  run_to(host, 100);
  Sounding now = player.sounding();
  ASSERT_TRUE(now.playing);
  EXPECT_EQ(now.origin.kind, Origin::Kind::line);
  EXPECT_EQ(now.origin.number, 3u);
  EXPECT_EQ(now.note, "O4 C 1047 Hz");
  EXPECT_EQ(now.context, "MB L4 C D");
  EXPECT_EQ(now.context.substr(now.mark_start, now.mark_end - now.mark_start), "C");
  run_to(host, 320);
  now = player.sounding();
  EXPECT_EQ(now.note, "O4 D 1175 Hz");
  EXPECT_EQ(now.context.substr(now.mark_start, now.mark_end - now.mark_start), "D");
  run_to(host, 700);
  now = player.sounding();
  EXPECT_EQ(now.note, "rest");
  EXPECT_EQ(now.origin.number, 5u);
  EXPECT_EQ(now.context.substr(now.mark_start, now.mark_end - now.mark_start), "P4");
  player.finish();
  EXPECT_GE(host.now(), 899 * tick_periods);
  EXPECT_LT(host.now(), 900 * tick_periods);
  EXPECT_FALSE(player.sounding().playing);
}

TEST(Player, SoundingGivesTheCommandsPlaceInTheWholeCallBeyondItsContext) {
  platform::headless::HeadlessHost host({});
  Player player(host, {});
  // Three quarter rests, then C: it sounds from at most tick 900 to at least 1044.
  player.play("MB L4 P4 P4 P4 C", Origin{Origin::Kind::line, 1});
  run_to(host, 960);
  const Sounding now = player.sounding();
  ASSERT_TRUE(now.playing);
  EXPECT_EQ(now.note, "O4 C 1047 Hz");
  EXPECT_EQ(now.command_start, 15u);
  EXPECT_EQ(now.command_end, 16u);
  // The context starts 12 bytes before the command, not at the call's start.
  EXPECT_EQ(now.context.substr(now.mark_start, now.mark_end - now.mark_start), "C");
  EXPECT_EQ(now.mark_start, 12u);
  player.finish();
}

TEST(Player, AFailureCarriesTheCallAndStopsTheSound) {
  platform::headless::HeadlessHost host({});
  Player player(host, {});
  player.play("CDEFGAB", Origin{Origin::Kind::argument, 1});
  try {
    player.play("C O7", Origin{Origin::Kind::argument, 2});
    FAIL() << "O7 was accepted";
  } catch (const Failed& failed) {
    const Failure& f = failed.failure();
    EXPECT_EQ(f.number, 5);
    EXPECT_EQ(f.origin.number, 2u);
    EXPECT_EQ(f.text, "C O7");
    EXPECT_EQ(f.start, 2u);
    EXPECT_EQ(f.end, 4u);
    EXPECT_EQ(f.column(), 3u);
    EXPECT_EQ(f.reason, "octave 7 is outside 0 to 6");
  }
  // Nothing queued sounds on after the failure.
  run_to(host, host.now() / tick_periods + 2);
  EXPECT_FALSE(player.sounding().playing);
  player.finish();
}

// The runtime holds texts of up to 32,767 characters; a longer call is its error 14, "Out
// of string space", on any front end (a page's text box too), before a note of it sounds.
TEST(Player, ACallLongerThanTheLongestTextIsErrorFourteen) {
  platform::headless::HeadlessHost host({});
  Player player(host, {});
  const std::string longest(32'767, ' ');
  player.play(longest, Origin{Origin::Kind::argument, 1});
  try {
    player.play_lines("C\n" + longest + "C\n");
    FAIL() << "a call of 32,768 bytes was played";
  } catch (const Failed& failed) {
    EXPECT_EQ(failed.failure().number, 14);
    EXPECT_EQ(failed.failure().origin.number, 2u);
    EXPECT_EQ(failure_report("speaker", failed.failure()),
              "speaker: Out of string space at line 2: longer than 32767 bytes, the longest text\n");
  }
  EXPECT_FALSE(player.sounding().playing);
}

TEST(Player, PlayLinesCountsEveryLineAndSkipsBlanksAndComments) {
  platform::headless::HeadlessHost host({});
  Player player(host, {});
  try {
    player.play_lines("# a tune\r\nL8 C\r\n\n  \nD O7\nE");
    FAIL() << "O7 was accepted";
  } catch (const Failed& failed) {
    EXPECT_EQ(failed.failure().origin.kind, Origin::Kind::line);
    EXPECT_EQ(failed.failure().origin.number, 5u);
    EXPECT_EQ(failed.failure().text, "D O7");
  }
}

TEST(FailureReport, ThreeLinesWithTheRuntimesMessage) {
  Failure f{13, Origin{Origin::Kind::line, 7}, "L8 XN; C", 3, 6, "N is a number; X needs a text"};
  EXPECT_EQ(failure_report("speaker", f),
            "speaker: Type mismatch at line 7, column 4: N is a number; X needs a text\n"
            "  L8 XN; C\n"
            "     ^^^\n");
  // A control character in the text cannot move the cursor.
  f.text = "L8\x1bXN; C";
  EXPECT_EQ(failure_report("speaker", f).find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace speaker
