// Small helpers shared by the device and whole-program tests of every folder. Header only:
// used by tests, never by a program.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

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

}  // namespace test_support
