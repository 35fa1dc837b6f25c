// A test's stand-in for a signal that comes at one exact moment: preloaded into a run
// (LD_PRELOAD), it raises the signal SIGNAL_ON_READ names (a number) in the first pread(2)
// at offset 0, before that read is done, then lets every read through. The import's first
// look at its file is such a read: the moment a signal must not be lost in.
#include <dlfcn.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> raised{false};

void maybe_raise(off_t offset) {
  if (offset != 0 || raised.exchange(true)) return;
  if (const char* sig = std::getenv("SIGNAL_ON_READ")) ::raise(std::atoi(sig));
}

template <typename Read>
Read next_of(const char* name) {
  return reinterpret_cast<Read>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static const auto real = next_of<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  maybe_raise(offset);
  return real(fd, buf, count, offset);
}

extern "C" ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  static const auto real = next_of<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  maybe_raise(offset);
  return real(fd, buf, count, offset);
}
