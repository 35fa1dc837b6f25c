// Which shared libraries a run maps, as the dynamic loader reports them (LD_DEBUG=libs): a
// run that needs no sound device and no window (headless, a WAV export, --help, --version)
// loads none of the libraries behind them, nor those of the FLAC and MIDI formats it does
// not write; a run that needs them loads them on demand, with the module that holds them.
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

// The libraries loaded only by the runs that use them: those of a sound device or a window
// (SDL, the sound servers and ALSA, X11 and its protocol library, Wayland, the kernel's
// display libraries), of the FLAC encoder (libsndfile and its codecs) and of the plot's PDF
// (librsvg, cairo and GLib behind them), and the modules that hold them.
const std::vector<std::string> on_demand_libraries = {
    "libSDL2", "libpulse", "libasound", "libX11", "libxcb", "libXext", "libwayland", "libdrm",
    "libgbm", "libdecor", "libsndfile", "libFLAC", "libvorbis", "libmp3lame", "librsvg",
    "libcairo", "libglib", "sound_device.so", "window.so", "flac_encoder.so", "plot_pdf.so"};

// Which of them the run loaded, by their names above, in that order.
std::string on_demand_loaded(const Loaded& loaded) {
  std::string found;
  for (const std::string& name : on_demand_libraries) {
    const bool there = std::any_of(loaded.files.begin(), loaded.files.end(), [&](const std::string& file) {
      return file.find(name) != std::string::npos;
    });
    if (there) found += (found.empty() ? "" : " ") + name;
  }
  return found;
}

struct Case {
  std::vector<std::string> command;
  std::string environment;
  std::string loads;  // of on_demand_libraries, in their order
};

class LoadedLibraries : public testing::TestWithParam<Case> {};

TEST_P(LoadedLibraries, OnlyWhatTheRunUses) {
  ScratchDir dir("loaded-libraries");
  const Loaded loaded = run_logged(dir, GetParam().command, GetParam().environment);
  ASSERT_EQ(loaded.status, 0);
  // The log is there at all: the C library is always among what it names.
  ASSERT_TRUE(std::any_of(loaded.files.begin(), loaded.files.end(),
                          [](const std::string& f) { return f.find("libc.so") != std::string::npos; }));
  EXPECT_EQ(on_demand_loaded(loaded), GetParam().loads);
}

const std::string device = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=sound.raw";

INSTANTIATE_TEST_SUITE_P(
    Runs, LoadedLibraries,
    testing::Values(
        Case{{"speaker", "--headless", "--export=a.wav", "L4 A"}, "", ""},
        Case{{"speaker", "--headless", "--trace=t.tsv", "--plot=p.svg", "L4 A"}, "", ""},
        Case{{"speaker", "--version"}, "", ""},
        Case{{"speaker", "--help"}, "", ""},
        Case{{"kestrune", "--headless", "--keys=F6@0.5,F10@3", "--export=k.wav", "--trace=k.tsv"}, "", ""},
        Case{{"morvante", "--headless", "--screen-dump=m.txt"}, "", ""},
        Case{{"taskilor", "--version"}, "", ""},
        Case{{"speaker", "--audio=none", "L64 C"}, "", ""},
        // Each format's libraries come with its own module, and nothing else does; the
        // MIDI file needs none.
        Case{{"speaker", "--headless", "--export=a.flac", "L4 A"}, "",
             "libsndfile libFLAC libvorbis libmp3lame flac_encoder.so"},
        Case{{"speaker", "--headless", "--export=a.mid", "L4 A"}, "", ""},
        // cairo brings the X libraries it can draw into.
        Case{{"speaker", "--headless", "--plot=p.pdf", "L4 A"}, "",
             "libX11 libxcb libXext librsvg libcairo libglib plot_pdf.so"},
        // A run on the sound device loads its module and SDL with all it needs (PulseAudio's
        // library brings libsndfile), but not the window's module.
        Case{{"speaker", "--audio=device", "L64 C"}, device,
             "libSDL2 libpulse libasound libX11 libxcb libXext libwayland libdrm libgbm libdecor "
             "libsndfile libFLAC libvorbis libmp3lame sound_device.so"}));

// The device run above did play through the module it loaded.
TEST(LoadedLibraries, TheDeviceRunPlaysThroughItsModule) {
  ScratchDir dir("loaded-libraries");
  ASSERT_EQ(run_logged(dir, {"speaker", "--audio=device", "L64 C"}, device).status, 0);
  EXPECT_TRUE(std::filesystem::file_size(dir.path() / "sound.raw") > 0);
}

}  // namespace
