// Writing a whole buffer to a descriptor: the one loop every writer goes through, so that
// a signal, a short write or a full pipe is handled the same way everywhere.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace common {

/// What became of a write_all.
struct Written {
  std::size_t count = 0;  // bytes written
  int error = 0;          // 0 when all were written; else the errno that stopped it
  bool ok() const { return error == 0; }
};

/// What a wake-up during a wait for room decides.
enum class AfterWake {
  write_on,            // go on waiting and writing, still watching the wake descriptor
  write_on_unwatched,  // go on, but no longer watch it
  give_up,             // stop: write_all returns ECANCELED
};

struct WriteWaits {
  // Wait for room before every write, in pieces of at most PIPE_BUF (which never block once
  // there is room): for a blocking pipe or device, so that a wake-up can still end the wait.
  // Without it a wait happens only when a non-blocking descriptor is full.
  bool before_each_write = false;
  // Watched while waiting; `on_wake` is called when it has something to read.
  int wake_fd = -1;
  std::function<AfterWake()> on_wake;
};

/// Writes all of `bytes` to `fd`, going on after interruptions and short writes and waiting
/// (poll) while the descriptor is full. A write that writes nothing counts as EIO.
Written write_all(int fd, std::string_view bytes, const WriteWaits& waits = {});

}  // namespace common
