// A tune's lines made on a thread of their own while the caller plays the lines before.
// Reading a MIDI file and writing its tune is a fifth of what a run with nothing heard
// until its end does; made beside the playing, on a second core, it costs the run none of
// its time. The lines keep their order, at most a ring's worth wait made (memory stays flat
// for a file of any size), and what the making throws is thrown to the caller after the
// lines made before it, as if the lines had been made on the caller's thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "speaker/player.h"

namespace speaker {

class ReadAhead {
 public:
  /// What the making function hands its lines to, on its own thread.
  class Maker {
   public:
    /// A line as text.
    void text(std::string_view line);
    /// A line as notes.
    void notes(std::span<const PlannedNote> notes);
    /// Ends the making (throws) once the taker has gone: to be called every so often by
    /// work that can run long without making a line.
    void check() const;

   private:
    friend class ReadAhead;
    explicit Maker(ReadAhead& ahead) : ahead_(ahead) {}
    ReadAhead& ahead_;
  };

  /// Starts `make` on a thread of its own. It may run ahead of the taker by `lines_ahead`
  /// lines holding up to `notes_ahead` notes in all (a longer line waits alone).
  explicit ReadAhead(std::function<void(Maker&)> make, std::size_t lines_ahead = 1024,
                     std::size_t notes_ahead = 32'768);
  /// Stops the making where it is, and waits for its thread to end.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  /// Hands each line to `text` or `notes`, in order, until the making ends; then throws
  /// what it threw, if anything. While no line is ready it waits in poll(2) for one or for
  /// `ending_fd` (-1: none), calling `check` when that turns readable; `check` and the
  /// handlers may throw to end the taking.
  void each(int ending_fd, const std::function<void()>& check,
            const std::function<void(std::string_view)>& text,
            const std::function<void(std::span<const PlannedNote>)>& notes);

 private:
  struct Line {
    bool is_text = false;
    std::string text;
    std::vector<PlannedNote> notes;
  };
  // The taker, waiting, is woken at the first line, then when a few lines wait (a making
  // slower than the playing hands them over a few at a time, not one a wake), or at the
  // end; the maker, once the ring is full, when half of it is free. Made faster than they
  // are played, as they most often are, the taker waits only for the first.
  std::size_t wake_taker_at() const { return std::clamp<std::size_t>(lines_.size() / 4, 1, 8); }
  // Whether the maker may make a line: with `slack`, whether it may go on after a wait.
  bool room(bool slack) const;  // under the lock

  Line& room_for_line();  // on the maker's thread; throws once stopped
  void line_made(std::size_t notes);
  void made(std::exception_ptr error);
  void wake_taker();  // under the lock

  std::vector<Line> lines_;  // a ring: line n in lines_[n % size]
  const std::size_t notes_ahead_;
  std::mutex lock_;
  std::condition_variable room_;
  std::uint64_t made_ = 0;   // lines made, under lock_
  std::uint64_t taken_ = 0;  // lines handed over, under lock_
  std::size_t notes_waiting_ = 0;  // in the lines made and not taken, under lock_
  bool maker_waiting_ = false;
  bool taker_waiting_ = false;
  bool done_ = false;
  std::exception_ptr error_;
  std::atomic<bool> stop_{false};
  int wake_fd_ = -1;  // an eventfd the maker signals the waiting taker by
  std::thread thread_;
};

}  // namespace speaker
