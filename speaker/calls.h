// The calls speaker plays, in order: the MusicString arguments, then one per line of the
// file. A file is read a line at a time as it is played, so its length never matters, and
// no line longer than a text can be is ever held: memory stays flat for any input.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "speaker/command_line.h"
#include "speaker/player.h"

namespace speaker {

/// A MIDI file given to --import that cannot be played: one line naming the file, what is
/// wrong and where.
class ImportFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Calls {
 public:
  /// `line` must outlive the calls.
  explicit Calls(const CommandLine& line) : line_(line) {}
  ~Calls();
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  /// Opens the file, once and without waiting (a FIFO with no writer yet is waited for as
  /// it is read, so its first writer's lines are read from the first byte). An empty
  /// string, or one line saying why it cannot be read.
  std::string open();

  /// Opens the MIDI file of --import and reads its header and the heads of its tracks; an
  /// empty string or one line (the file, what is wrong and where).
  /// `poll` is called as the heads of its chunks are walked, and may throw (a signal).
  std::string open_import(std::function<void()> poll = {});

  /// For --import: each line of the tune as it is made, comments too (a tune file's).
  void on_import_line(std::function<void(std::string_view)> each) { import_line_ = std::move(each); }

  /// For --import: the tune's length in periods, told once the first pass has read the
  /// file through, before the first call: a status line's time in all, with no pass of its own.
  void on_import_length(std::function<void(std::uint64_t)> told) { import_length_ = std::move(told); }

  /// For --import: play the tune as the file is read, in one pass, with no first pass
  /// that checks the whole file and counts its notes for the tune's comments. Only for a
  /// run that holds everything it makes until its end and asks for no tune file: a file
  /// that fails half-way then leaves nothing heard and nothing written, as it would have.
  /// `play_notes` (when set) takes the tune's lines as notes, never made into text: no one
  /// reads them.
  void import_in_one_pass(std::function<void(std::span<const PlannedNote>)> play_notes = {}) {
    one_pass_ = true;
    import_notes_ = std::move(play_notes);
  }

  /// Whether the calls are typed as they play: standard input from a terminal.
  bool typed() const;

  /// Whether the calls can be gone through twice: no file, or a regular file.
  bool rereadable() const;

  /// Hands each call to `play` in order. While the file (a pipe, a FIFO, a terminal) has
  /// no line ready it waits for input or for `host`'s ending_fd(), asks host.check_ending()
  /// at every stretch of input read (which ends the run on a signal, however the input
  /// runs), and calls `idle` at least every tenth of a second; both may throw to end the
  /// run. A call longer than the longest text throws Failed (error 14) as soon as that is
  /// known, the rest of it unread. Returns an empty string, or one line when the file
  /// could not be read to its end. With --import the calls are the lines of its tune,
  /// made as they are played; a file that fails as it is read throws ImportFailed.
  std::string each(const std::function<void(std::string_view, const Origin&)>& play,
                   platform::Host& host, const std::function<void()>& idle) const;

 private:
  std::string import_each(const std::function<void(std::string_view, const Origin&)>& play,
                          platform::Host& host) const;

  const CommandLine& line_;
  std::function<void(std::string_view)> import_line_;
  std::function<void(std::uint64_t)> import_length_;
  int fd_ = -1;
  bool own_fd_ = false;
  bool one_pass_ = false;
  std::function<void(std::span<const PlannedNote>)> import_notes_;
};

}  // namespace speaker
