/*
 * Tests the command line in two halves: argument lists go through parse_options and the options or
 * error text is compared, and hand-built Options go through check_output_paths against a real
 * scratch folder. The parsing tests share one helper, while the refused lines sit in a table that
 * one parameterised test runs through. The path tests bypass the parser, so they fill in the host
 * and the paths themselves and share a fixture that prepares the folder. In both halves an empty
 * string means acceptance.
 */
#include "app/options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/test_support.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// The span only borrows the list's array, which lives until the end of the caller's full
// expression. The result may therefore be kept in a variable, as the tests do, only if it holds no
// reference to that array.
ParsedOptions parse(std::initializer_list<std::string_view> args) {
  return parse_options(std::span<const std::string_view>(args.begin(), args.size()));
}

TEST(Options, NoneMeansTheTerminalAndTheDefaultDevice) {
  const ParsedOptions p = parse({});
  // An ASSERT, not an EXPECT: after an error the option values say nothing, so the test stops
  // here.
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.host, Options::HostKind::terminal);
  EXPECT_EQ(p.options.audio, Options::Audio::automatic);
  EXPECT_EQ(p.options.audio_buffer_frames, 512);
  EXPECT_EQ(p.options.rate_hz, 48'000u);
  EXPECT_FLOAT_EQ(volume_level(p.options.volume_percent), 0.25f);
}

TEST(Options, AFullHeadlessLine) {
  const ParsedOptions p =
      parse({"--headless", "--keys=F1@1,F10@3", "--export=out.flac", "--rate=44100",
             "--trace=t.txt", "--screen-dump=a.txt@2.5", "--screen-dump=b.txt", "--volume=50"});
  ASSERT_EQ(p.error, "");
  const Options& o = p.options;
  EXPECT_EQ(o.host, Options::HostKind::headless);
  ASSERT_EQ(o.keys.size(), 2u);
  // Times are kept in timer periods, 1,193,180 to the second, so F10@3 falls at 3,579,540.
  EXPECT_EQ(o.keys[1].at, 3 * 1'193'180u);
  // Scan codes for F1 to F10 run from 59 to 68, so 68 shows that F10 was not read as F1 with a
  // stray 0.
  EXPECT_EQ(o.keys[1].event.scan, 68);
  EXPECT_EQ(o.export_path, "out.flac");
  EXPECT_EQ(o.rate_hz, 44'100u);
  EXPECT_EQ(o.trace_path, "t.txt");
  // --screen-dump may be repeated and keeps its order, whereas a second --trace is an error (see
  // the table below).
  ASSERT_EQ(o.dumps.size(), 2u);
  EXPECT_EQ(o.dumps[0].path, "a.txt");
  // 2.5 s * 1,193,180 = 2,982,950 periods, so the fraction of a second must survive the
  // conversion.
  EXPECT_EQ(o.dumps[0].at, 2'982'950u);
  EXPECT_EQ(o.dumps[1].path, "b.txt");
  // Without @TIME the moment stays unset, which is distinct from a dump at time 0.
  EXPECT_EQ(o.dumps[1].at, std::nullopt);
  EXPECT_FLOAT_EQ(volume_level(o.volume_percent), 0.125f);
}

TEST(Options, RealHostChoices) {
  const ParsedOptions p = parse({"--window", "--audio=none", "--audio-buffer=1024"});
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.options.host, Options::HostKind::window);
  EXPECT_EQ(p.options.audio, Options::Audio::none);
  EXPECT_EQ(p.options.audio_buffer_frames, 1024);
  EXPECT_EQ(parse({"--audio=device"}).options.audio, Options::Audio::device);
  EXPECT_EQ(parse({"--audio=auto"}).options.audio, Options::Audio::automatic);
}

// A speaker model goes with every host; with none it is the ideal square.
TEST(Options, TransducerInEveryHost) {
  using platform::audio::Transducer;
  EXPECT_EQ(parse({}).options.speaker, Transducer::ideal);
  EXPECT_EQ(parse({"--speaker=cone"}).options.speaker, Transducer::cone);
  EXPECT_EQ(parse({"--window", "--speaker=piezo"}).options.speaker, Transducer::piezo);
  const ParsedOptions headless = parse({"--headless", "--export=a.wav", "--speaker=ideal"});
  ASSERT_EQ(headless.error, "");
  EXPECT_EQ(headless.options.speaker, Transducer::ideal);
}

// The bad option stands first, so an error met early must still give way to a later --help.
TEST(Options, HelpAndVersionWinOverBadOptions) {
  EXPECT_TRUE(parse({"--bogus", "--help"}).options.help);
  EXPECT_EQ(parse({"--bogus", "--help"}).error, "");
  EXPECT_TRUE(parse({"--version"}).options.version);
}

// The percentage scales linearly up to a level of 0.25, not 1.0: 12.5 / 100 * 0.25 = 0.03125.
TEST(Options, VolumeScaleEnds) {
  EXPECT_FLOAT_EQ(volume_level(parse({"--volume=0"}).options.volume_percent), 0.0f);
  EXPECT_FLOAT_EQ(volume_level(parse({"--volume=100"}).options.volume_percent), 0.25f);
  EXPECT_FLOAT_EQ(volume_level(parse({"--volume=12.5"}).options.volume_percent), 0.03125f);
}

// One refused command line and a piece of text its error must contain. The views point at string
// literals, which outlive the stored test parameters.
struct BadLine {
  std::vector<std::string_view> args;
  const char* names;
};

class OptionsBad : public testing::TestWithParam<BadLine> {};

// Only part of the message is matched, so its wording can grow around that part, but it must stay
// on one line even when an argument contains a newline.
TEST_P(OptionsBad, OneLineNamingTheProblem) {
  const auto& args = GetParam().args;
  const ParsedOptions p = parse_options(std::span<const std::string_view>(args));
  EXPECT_NE(p.error.find(GetParam().names), std::string::npos) << p.error;
  EXPECT_EQ(p.error.find('\n'), std::string::npos);
}

// Several rows sit just outside a limit: rates 7999 and 192001 around 8000 to 192000, and volume
// 101 above 100. Others fail on form alone: 1e2 would equal 100 but exponents are refused, and
// Cone differs from cone only in case. The newline rows expect \x0A in the message. The repeated
// unknown option must be reported as unknown, not as given twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsBad,
    testing::Values(
        BadLine{{"--bogus"}, "unknown option \"--bogus\""},
        BadLine{{"-x"}, "unexpected argument \"-x\""},
        BadLine{{"file.txt"}, "unexpected argument"},
        BadLine{{"--headless", "--keys=F1@1,X1@2"}, "unknown key name \"X1\""},
        BadLine{{"--headless", "--keys=F1@2,F2@1"}, "before the previous key"},
        BadLine{{"--headless", "--keys="}, "--keys needs a value"},
        BadLine{{"--headless", "--keys"}, "--keys needs a value"},
        BadLine{{"--audio=loud"}, "--audio must be auto, device or none"},
        BadLine{{"--audio-buffer=10"}, "--audio-buffer must be"},
        BadLine{{"--audio-buffer=abc"}, "--audio-buffer must be"},
        BadLine{{"--headless", "--rate=0"}, "--rate must be"},
        BadLine{{"--headless", "--rate=48k"}, "--rate must be"},
        BadLine{{"--headless", "--rate=1000000"}, "--rate must be"},
        BadLine{{"--headless", "--rate=192001"}, "--rate must be a whole number of hertz from 8000 to 192000"},
        BadLine{{"--headless", "--rate=7999"}, "--rate must be"},
        BadLine{{"--volume=101"}, "--volume must be a number from 0 to 100"},
        BadLine{{"--volume=-1"}, "--volume must be"},
        BadLine{{"--volume=1e2"}, "--volume must be"},
        BadLine{{"--speaker=Cone"}, "--speaker must be ideal, cone or piezo, not \"Cone\""},
        BadLine{{"--speaker"}, "--speaker must be ideal, cone or piezo"},
        BadLine{{"--speaker=cone", "--speaker=piezo"}, "--speaker"},
        BadLine{{"--window", "--headless"}, "do not go together"},
        BadLine{{"--export=a.wav"}, "--export works only with --headless"},
        BadLine{{"--keys=F1@1"}, "--keys works only with --headless"},
        BadLine{{"--trace=t"}, "--trace works only with --headless"},
        BadLine{{"--screen-dump=d"}, "--screen-dump works only with --headless"},
        BadLine{{"--rate=44100"}, "--rate works only with --headless"},
        BadLine{{"--headless", "--audio=none"}, "--audio does not go with --headless"},
        BadLine{{"--headless", "--audio-buffer=512"}, "--audio-buffer does not go"},
        BadLine{{"--headless", "--export=a.mp3"}, "must end in .wav or .flac"},
        BadLine{{"--headless", "--export=wav"}, "must end in .wav or .flac"},
        BadLine{{"--headless", "--plot=x.png"}, "--plot: \"x.png\" must end in .svg"},
        BadLine{{"--headless", "--plot=.svg"}, "--plot: \".svg\" needs a name before its ending"},
        BadLine{{"--headless", "--screen-dump=a.txt@soon"}, "bad time \"soon\""},
        BadLine{{"--headless", "--screen-dump=a.txt@99999999"}, "past the limit of 10000000 seconds"},
        BadLine{{"--help=x"}, "--help takes no value"},
        BadLine{{"--headless", "--version=2"}, "--version takes no value"},
        BadLine{{"--headless", "--screen-dump=@2"}, "no file name before @"},
        BadLine{{"--headless", "--headless"}, "--headless is given twice"},
        BadLine{{"--headless", "--trace=a", "--trace=b"}, "--trace is given twice"},
        BadLine{{"--window=yes"}, "--window takes no value"},
        BadLine{{"--a\nb", "--a\nb"}, "unknown option \"--a\\x0Ab\""},
        BadLine{{"--headless", "--screen-dump=x\n@1\n"}, "bad time \"1\\x0A\""}));

// Gives each test a scratch folder with a subfolder named sub, on the real file system, since the
// check asks about actual folders and permissions.
class OutputPaths : public testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_ / "sub"); }
  // A test takes away the folder's write permission; give it back so that it can be removed.
  void TearDown() override { ::chmod(dir_.c_str(), 0755); }
  // The parser accepts output options only with --headless, so this supplies the host they would
  // come with. check_output_paths itself does not read it.
  Options headless() {
    Options o;
    o.host = Options::HostKind::headless;
    return o;
  }
  // Must stay declared before dir_: members are initialised in declaration order, and dir_ takes
  // its path from this one.
  const test_support::ScratchDir scratch_{"options_test"};
  const fs::path dir_ = scratch_.path();
};

TEST_F(OutputPaths, WritableFoldersPassAndNothingIsCreated) {
  Options o = headless();
  // The 1 is a time in timer periods, not seconds; the path check ignores it.
  o.dumps = {{(dir_ / "a.txt").string(), std::nullopt}, {(dir_ / "sub/b.txt").string(), 1}};
  o.trace_path = (dir_ / "t.txt").string();
  o.export_path = (dir_ / "x.wav").string();
  EXPECT_EQ(check_output_paths(o), "");
  // The check must leave no trace: a refused or abandoned run should not leave empty files behind.
  EXPECT_FALSE(fs::exists(dir_ / "a.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "t.txt"));
  EXPECT_FALSE(fs::exists(dir_ / "x.wav"));
}

TEST_F(OutputPaths, AMissingFolderIsNamed) {
  Options o = headless();
  o.trace_path = (dir_ / "nowhere/t.txt").string();
  EXPECT_NE(check_output_paths(o).find("--trace: cannot write"), std::string::npos);
}

// The same folder is refused by two routes: without a slash it has to be looked up to be
// recognised, while a trailing slash already names a folder by its spelling. The messages differ
// accordingly.
TEST_F(OutputPaths, AFolderAsTargetIsRefused) {
  Options o = headless();
  o.dumps = {{(dir_ / "sub").string(), std::nullopt}};
  EXPECT_NE(check_output_paths(o).find("it is a folder"), std::string::npos);
  o.dumps = {{(dir_ / "sub").string() + "/", std::nullopt}};
  EXPECT_NE(check_output_paths(o).find("names a folder"), std::string::npos);
}

// Dumps are examined before the trace, so the clash appears when the trace is reached. Neither
// file exists yet, so the match cannot depend on comparing existing files.
TEST_F(OutputPaths, TwoOutputsWithOneNameAreRefused) {
  Options o = headless();
  o.dumps = {{(dir_ / "same.txt").string(), 1}};
  o.trace_path = (dir_ / "same.txt").string();
  EXPECT_NE(check_output_paths(o).find("named for two outputs"), std::string::npos);
}

// Mode 0555 keeps read and search permission, so the folder is still found and only creating a
// file in it is refused.
TEST_F(OutputPaths, AReadOnlyFolderIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  ::chmod(dir_.c_str(), 0555);
  Options o = headless();
  o.trace_path = (dir_ / "t.txt").string();
  EXPECT_NE(check_output_paths(o).find("not writable"), std::string::npos);
}

}  // namespace
}  // namespace app
