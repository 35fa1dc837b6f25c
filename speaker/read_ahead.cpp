#include "speaker/read_ahead.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace speaker {
namespace {

// Thrown on the maker's thread once the taker has gone, to end the making where it is.
struct Stopped {};

// A line's room kept for the next line of its slot up to this size; a longer line's is
// given back once it is taken, so that a few long lines leave no memory held in the ring.
constexpr std::size_t kept_notes = 256;
constexpr std::size_t kept_text = 512;

}  // namespace

void ReadAhead::Maker::text(std::string_view line) {
  Line& l = ahead_.room_for_line();
  l.is_text = true;
  l.text.assign(line);
  ahead_.line_made(0);
}

void ReadAhead::Maker::notes(std::span<const PlannedNote> notes) {
  Line& l = ahead_.room_for_line();
  l.is_text = false;
  l.notes.assign(notes.begin(), notes.end());
  ahead_.line_made(notes.size());
}

void ReadAhead::Maker::check() const {
  if (ahead_.stop_.load(std::memory_order_relaxed)) throw Stopped{};
}

ReadAhead::ReadAhead(std::function<void(Maker&)> make, std::size_t lines_ahead, std::size_t notes_ahead)
    : lines_(std::max<std::size_t>(lines_ahead, 2)), notes_ahead_(std::max<std::size_t>(notes_ahead, 2)) {
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  try {
    thread_ = std::thread([this, make = std::move(make)] {
      Maker maker(*this);
      try {
        make(maker);
        made(nullptr);
      } catch (const Stopped&) {
        made(nullptr);
      } catch (...) {
        made(std::current_exception());
      }
    });
  } catch (...) {
    ::close(wake_fd_);
    throw;
  }
}

ReadAhead::~ReadAhead() {
  {
    const std::lock_guard<std::mutex> hold(lock_);
    stop_.store(true, std::memory_order_relaxed);
  }
  room_.notify_all();
  thread_.join();
  ::close(wake_fd_);
}

bool ReadAhead::room(bool slack) const {
  if (made_ == taken_) return true;  // a line longer than notes_ahead_ goes alone
  const std::uint64_t lines = slack ? lines_.size() / 2 : lines_.size() - 1;
  const std::size_t notes = slack ? notes_ahead_ / 2 : notes_ahead_;
  return made_ - taken_ <= lines && notes_waiting_ < notes;
}

ReadAhead::Line& ReadAhead::room_for_line() {
  std::unique_lock<std::mutex> hold(lock_);
  if (!room(false) && !stop_.load(std::memory_order_relaxed)) {
    // Lines long enough to fill the ring's notes before enough of them wait to wake it.
    if (taker_waiting_) wake_taker();
    maker_waiting_ = true;
    room_.wait(hold, [&] { return stop_.load(std::memory_order_relaxed) || room(true); });
  }
  if (stop_.load(std::memory_order_relaxed)) throw Stopped{};
  // The taker reads only lines below made_, and this one is not among them until made.
  return lines_[made_ % lines_.size()];
}

void ReadAhead::line_made(std::size_t notes) {
  const std::lock_guard<std::mutex> hold(lock_);
  ++made_;
  notes_waiting_ += notes;
  if (taker_waiting_ && (made_ == 1 || made_ - taken_ >= wake_taker_at())) wake_taker();
}

void ReadAhead::made(std::exception_ptr error) {
  const std::lock_guard<std::mutex> hold(lock_);
  error_ = std::move(error);
  done_ = true;
  if (taker_waiting_) wake_taker();
}

void ReadAhead::wake_taker() {
  taker_waiting_ = false;
  const std::uint64_t one = 1;
  // An eventfd's count only fails to rise at its largest value, which is then readable.
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
}

void ReadAhead::each(int ending_fd, const std::function<void()>& check,
                     const std::function<void(std::string_view)>& text,
                     const std::function<void(std::span<const PlannedNote>)>& notes) {
  const std::uint64_t size = lines_.size();
  for (;;) {
    std::unique_lock<std::mutex> hold(lock_);
    if (taken_ == made_) {
      if (done_) {
        if (error_) std::rethrow_exception(error_);
        return;
      }
      taker_waiting_ = true;
      hold.unlock();
      pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {ending_fd, POLLIN, 0}};
      if (::poll(fds, ending_fd >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "poll");
      }
      if (fds[0].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &count, sizeof count);
      }
      if (ending_fd >= 0 && fds[1].revents != 0) check();
      continue;
    }
    // The maker writes only lines at made_ and past it, never this one until it is taken.
    Line& line = lines_[taken_ % size];
    hold.unlock();
    if (line.is_text) {
      text(line.text);
      if (line.text.capacity() > kept_text) std::string().swap(line.text);
    } else {
      notes(line.notes);
    }
    const std::size_t handed = line.is_text ? 0 : line.notes.size();
    if (line.notes.capacity() > kept_notes) std::vector<PlannedNote>().swap(line.notes);
    hold.lock();
    ++taken_;
    notes_waiting_ -= handed;
    if (maker_waiting_ && room(true)) {
      maker_waiting_ = false;
      room_.notify_one();
    }
  }
}

}  // namespace speaker
