// The calls speaker plays, in order: the MusicString arguments, then one per line of the
// file. A file is read a line at a time as it is played, so its length never matters.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "speaker/command_line.h"
#include "speaker/player.h"

namespace speaker {

class Calls {
 public:
  /// `line` must outlive the calls.
  explicit Calls(const CommandLine& line) : line_(line) {}

  /// Checks that the file can be read; an empty string or one line.
  std::string check() const;

  /// Whether the calls are typed as they play: standard input from a terminal.
  bool typed() const;

  /// Whether the calls can be gone through twice: no file, or a regular file.
  bool rereadable() const;

  /// Hands each call to `play` in order. While a file (a pipe, a terminal) has no line
  /// ready, calls `idle` every tenth of a second; it may throw to end the run. Returns an
  /// empty string, or one line when the file could not be read to its end.
  std::string each(const std::function<void(std::string_view, const Origin&)>& play,
                   const std::function<void()>& idle) const;

 private:
  const CommandLine& line_;
};

}  // namespace speaker
