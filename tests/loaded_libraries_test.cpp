// Which shared libraries a run maps, as the dynamic loader reports them (LD_DEBUG=libs): a
// run that needs no sound device and no window (headless, an export, --help, --version)
// must load none of the libraries behind them, and a run that opens a device loads them
// on demand, from the module beside the build's binaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using test_support::ScratchDir;

struct Loaded {
  int status = -1;
  std::set<std::string> files;  // every library the loader mapped, as it named it
};

// Runs PROGRAM ARGS... in `dir` with the loader's library log on stderr.
Loaded run_logged(const ScratchDir& dir, const std::vector<std::string>& command,
                  const std::string& environment = "") {
  std::string line = "cd '" + dir.path().string() + "' && env " + environment + " LD_DEBUG=libs '" +
                     test_support::program_path(command.front()) + "'";
  for (std::size_t i = 1; i < command.size(); ++i) line += " '" + command[i] + "'";
  line += " </dev/null >/dev/null 2>'" + (dir / "loader.log") + "'; echo $?";
  Loaded loaded;
  loaded.status = std::stoi(test_support::command_output(line));
  std::istringstream log(test_support::command_output("cat '" + (dir / "loader.log") + "'"));
  // "   1234:\tfile=libSDL2-2.0.so.0 [0];  needed by ..." for a library another needs, and
  // "   1234:\tcalling init: /path/module.so" for every object started, loaded by name or path.
  for (std::string entry; std::getline(log, entry);) {
    for (const std::string mark : {"\tfile=", "\tcalling init: "}) {
      const std::size_t at = entry.find(mark);
      if (at == std::string::npos) continue;
      const std::size_t start = at + mark.size();
      const std::size_t end = entry.find(" [", start);
      loaded.files.insert(entry.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
  }
  return loaded;
}

// The libraries of a sound device or a window: SDL, the sound servers and ALSA, X11 and
// its protocol library, Wayland, the kernel's display libraries.
const std::vector<std::string> device_and_window_libraries = {
    "libSDL2", "libpulse", "libasound", "libX11", "libxcb", "libXext", "libwayland", "libdrm",
    "libgbm", "libdecor", "sound_device.so", "window.so"};

std::vector<std::string> device_or_window_libraries(const Loaded& loaded) {
  std::vector<std::string> found;
  for (const std::string& file : loaded.files) {
    for (const std::string& name : device_and_window_libraries) {
      if (file.find(name) != std::string::npos) found.push_back(file);
    }
  }
  return found;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

class NoDeviceOrWindow : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(NoDeviceOrWindow, LoadsNoneOfTheirLibraries) {
  ScratchDir dir("loaded-libraries");
  const Loaded loaded = run_logged(dir, GetParam());
  ASSERT_EQ(loaded.status, 0);
  // The log is there at all: the C library is always among what it names.
  ASSERT_TRUE(std::any_of(loaded.files.begin(), loaded.files.end(),
                          [](const std::string& f) { return f.find("libc.so") != std::string::npos; }));
  EXPECT_EQ(joined(device_or_window_libraries(loaded)), "");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NoDeviceOrWindow,
    testing::Values(std::vector<std::string>{"speaker", "--headless", "--export=a.wav", "L4 A"},
                    std::vector<std::string>{"speaker", "--headless", "--export=a.flac", "L4 A"},
                    std::vector<std::string>{"speaker", "--headless", "--trace=t.tsv", "L4 A"},
                    std::vector<std::string>{"speaker", "--version"},
                    std::vector<std::string>{"speaker", "--help"},
                    std::vector<std::string>{"kestrune", "--headless", "--keys=F6@0.5,F10@3",
                                             "--export=k.wav", "--trace=k.tsv"},
                    std::vector<std::string>{"morvante", "--headless", "--screen-dump=m.txt"},
                    std::vector<std::string>{"taskilor", "--version"}));

// The other side: a run that opens the device loads its module and SDL, and still plays.
TEST(LoadedLibraries, ARunOnTheSoundDeviceLoadsItsModuleOnDemand) {
  ScratchDir dir("loaded-libraries");
  const Loaded loaded = run_logged(dir, {"speaker", "--audio=device", "L64 C"},
                                   "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=sound.raw");
  ASSERT_EQ(loaded.status, 0);
  const std::string found = joined(device_or_window_libraries(loaded));
  EXPECT_NE(found.find("sound_device.so"), std::string::npos) << found;
  EXPECT_NE(found.find("libSDL2"), std::string::npos) << found;
  EXPECT_EQ(found.find("window.so"), std::string::npos) << found;
  EXPECT_TRUE(std::filesystem::file_size(dir.path() / "sound.raw") > 0);
}

TEST(LoadedLibraries, ASilentRunLoadsNoDevice) {
  ScratchDir dir("loaded-libraries");
  const Loaded loaded = run_logged(dir, {"speaker", "--audio=none", "L64 C"});
  ASSERT_EQ(loaded.status, 0);
  EXPECT_EQ(joined(device_or_window_libraries(loaded)), "");
}

}  // namespace
