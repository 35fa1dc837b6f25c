// --speaker in the programs' headless export: the ideal square is the default and the same
// bytes as before there were models; a model changes the sound and nothing else.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace {

using test_support::read_file;

std::string sha256_of(const std::string& path) {
  return test_support::command_output("sha256sum < '" + path + "'").substr(0, 64);
}

struct Scratch {
  Scratch() {
    char name[] = "/tmp/speaker_option_XXXXXX";
    dir = ::mkdtemp(name);
  }
  ~Scratch() { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string operator/(const std::string& leaf) const { return dir + "/" + leaf; }
  std::string dir;
};

int run(const std::string& arguments) {
  return std::system((test_support::program_path("morvante") + " --headless " + arguments + " 2>/dev/null").c_str());
}

// MORVANTE's whole waltz exported at the three rates the pages are tested at: SHA-256 of
// the WAV files that the renderer wrote before the models came.
TEST(SpeakerOption, IdealIsTheDefaultAndTheSameBytesAsBefore) {
  const struct {
    const char* rate;
    const char* sha256;
  } cases[] = {
      {"44100", "a527138063c2176bc64dda397630ccb1ea764f03e2e0cc592e7f7de2fab06ee9"},
      {"48000", "29176dfe1e095c8956c4316bbd08f171f537970121b3e0da0d4da1069c2d1e74"},
      {"22050", "23d6dc6206953e787f4c53257c5467568aa6504a4db8203ea50f1b120d372edc"},
  };
  Scratch dir;
  for (const auto& c : cases) {
    const std::string rate = std::string(" --rate=") + c.rate;
    ASSERT_EQ(run("--export=" + dir / "plain.wav" + rate), 0);
    ASSERT_EQ(run("--speaker=ideal --export=" + dir / "ideal.wav" + rate), 0);
    EXPECT_EQ(sha256_of(dir / "plain.wav"), c.sha256) << c.rate;
    EXPECT_EQ(sha256_of(dir / "ideal.wav"), c.sha256) << c.rate;
  }
}

TEST(SpeakerOption, AModelChangesTheSoundButNotTheTraceOrTheLength) {
  Scratch dir;
  ASSERT_EQ(run("--export=" + dir / "ideal.wav --trace=" + dir / "ideal.tsv"), 0);
  for (const char* model : {"cone", "piezo"}) {
    const std::string m(model);
    ASSERT_EQ(run("--speaker=" + m + " --export=" + dir / (m + ".wav") + " --trace=" + dir / (m + ".tsv")), 0);
    const std::string sound = read_file(dir / (m + ".wav"));
    EXPECT_EQ(sound.size(), read_file(dir / "ideal.wav").size()) << model;
    EXPECT_NE(sound, read_file(dir / "ideal.wav")) << model;
    EXPECT_EQ(read_file(dir / (m + ".tsv")), read_file(dir / "ideal.tsv")) << model;
  }
}

}  // namespace
