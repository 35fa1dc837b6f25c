/*
 * Runs write_all on real pipes, with a thread draining the far end where the write is meant to
 * finish. The buffer is larger than the pipe, which forces short writes and waits; the other cases
 * provoke errors or make a wake descriptor readable beforehand. Where there is a reader thread it
 * is joined before its result is compared, because it fills a string of the test.
 */
#include "common/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace common {
namespace {

// Owns both ends; -1 marks an end that is not open, which the destructor skips.
struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  void close_read() {
    ::close(read);
    read = -1;
  }
};

// Stops at `size` bytes instead of waiting for end of file: the tests keep the write end open, so
// one more read would block forever.
std::string drain(int fd, std::size_t size) {
  std::string got;
  char buffer[4096];
  while (got.size() < size) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// More than a pipe holds, so the writer must wait for the reader at least once.
const std::string big(1 << 20, 'x');

TEST(WriteAll, WaitsForAFullNonBlockingPipe) {
  Pipe p;
  ASSERT_EQ(::fcntl(p.write, F_SETFL, O_NONBLOCK), 0);
  std::string got;
  std::thread reader([&] { got = drain(p.read, big.size()); });
  const Written w = write_all(p.write, big);
  reader.join();
  EXPECT_TRUE(w.ok()) << w.error;
  EXPECT_EQ(w.count, big.size());
  EXPECT_EQ(got, big);
}

TEST(WriteAll, WaitsBeforeEachWriteToABlockingPipe) {
  Pipe p;
  std::string got;
  std::thread reader([&] { got = drain(p.read, big.size()); });
  const Written w = write_all(p.write, big, {.before_each_write = true, .wake_fd = -1, .on_wake = {}});
  reader.join();
  EXPECT_TRUE(w.ok()) << w.error;
  EXPECT_EQ(got, big);
}

TEST(WriteAll, AGoneReaderIsAnError) {
  Pipe p;
  p.close_read();
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. Blocked,
  // it stays pending and write returns EPIPE; it is then taken off with sigtimedwait before the
  // old mask returns, or it would be delivered at that moment.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const Written w = write_all(p.write, "abc");
  const timespec no_wait{};
  ::sigtimedwait(&pipe_signal, nullptr, &no_wait);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(w.error, EPIPE);
  EXPECT_EQ(w.count, 0u);
}

TEST(WriteAll, AClosedDescriptorIsAnError) {
  Pipe p;
  const int fd = p.write;
  ::close(fd);
  // Keeps the destructor from closing the same number twice.
  p.write = -1;
  EXPECT_EQ(write_all(fd, "abc").error, EBADF);
}

// Nobody reads the full pipe; the wake descriptor ends the wait.
TEST(WriteAll, AWakeUpCanGiveUp) {
  Pipe out, wake;
  ASSERT_EQ(::fcntl(out.write, F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(::write(wake.write, "!", 1), 1);
  int wakes = 0;
  const Written w = write_all(out.write, big, {.wake_fd = wake.read, .on_wake = [&] {
                                                 ++wakes;
                                                 return AfterWake::give_up;
                                               }});
  EXPECT_EQ(w.error, ECANCELED);
  EXPECT_EQ(wakes, 1);
  // Without before_each_write the first write goes out unpolled, so some bytes are in the pipe
  // before the wake-up is seen.
  EXPECT_GT(w.count, 0u);
  EXPECT_LT(w.count, big.size());
}

// A wake-up that does not end the write, watched no more, and then the reader comes.
TEST(WriteAll, AWakeUpCanLetTheWriteGoOn) {
  Pipe out, wake;
  ASSERT_EQ(::write(wake.write, "!", 1), 1);
  int wakes = 0;
  std::string got;
  std::thread reader;
  const Written w = write_all(out.write, big,
                              {.before_each_write = true, .wake_fd = wake.read, .on_wake = [&] {
                                 // The reader starts only inside the callback, so the write can
                                 // finish only if it goes on after the wake-up. The count also
                                 // guards the thread: assigning to one that is still joinable
                                 // would end the program.
                                 if (wakes++ == 0) {
                                   reader = std::thread([&] { got = drain(out.read, big.size()); });
                                 }
                                 return AfterWake::write_on_unwatched;
                               }});
  if (reader.joinable()) reader.join();
  EXPECT_TRUE(w.ok()) << w.error;
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(got, big);
}

}  // namespace
}  // namespace common
