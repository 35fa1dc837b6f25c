// Small helpers shared by the tests of every folder. Header only:
// used by tests, never by a program.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

/// Runs a shell command and returns its standard output.
inline std::string command_output(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

/// The path of a built program binary: in $MUSIC_BIN (ctest sets it), else in build/bin.
inline std::string program_path(const std::string& name) {
  const char* bin = std::getenv("MUSIC_BIN");
  return std::string(bin != nullptr ? bin : "build/bin") + "/" + name;
}

/// A fresh, empty folder of the test's own under the temporary folder, removed with all it
/// holds when the helper goes out of scope: on every way out of a test, a failed assertion's
/// early return and an exception included, so a failing run leaves nothing behind.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "scratch") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  /// The path of `name` inside, as a string, ready to join into a command line.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support
