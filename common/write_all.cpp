/*
 * Alternates poll and write until no bytes are left or an error stops it, trimming the view and
 * raising the count after each write, so a failed result still tells how much went out.
 */
#include "common/write_all.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace common {

Written write_all(int fd, std::string_view bytes, const WriteWaits& waits) {
  Written result;
  int wake_fd = waits.wake_fd;
  bool full = false;
  while (!bytes.empty()) {
    std::size_t piece = bytes.size();
    if (waits.before_each_write || full) {
      pollfd watch[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
      if (::poll(watch, wake_fd >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        result.error = errno;
        return result;
      }
      // Looked at before the room in fd, so a wake-up counts even when both are ready.
      if (wake_fd >= 0 && watch[1].revents != 0) {
        const AfterWake after = waits.on_wake ? waits.on_wake() : AfterWake::write_on_unwatched;
        if (after == AfterWake::give_up) {
          result.error = ECANCELED;
          return result;
        }
        // Nothing in this loop reads the wake descriptor; while readable it would end each poll at
        // once.
        if (after == AfterWake::write_on_unwatched) wake_fd = -1;
        continue;
      }
      if (waits.before_each_write) piece = std::min<std::size_t>(piece, PIPE_BUF);
    }
    const ssize_t n = ::write(fd, bytes.data(), piece);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      result.count += static_cast<std::size_t>(n);
      full = false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Sends the next round through poll; retrying straight away would spin.
      full = true;
      continue;
    }
    result.error = n < 0 ? errno : EIO;
    return result;
  }
  return result;
}

}  // namespace common
