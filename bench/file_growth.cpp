// Prints a file's size each time it changes, with the wall-clock time (CLOCK_REALTIME, in
// nanoseconds, as `date +%s%N` gives it), for SECONDS: `file_growth FILE SECONDS`.
// bench/key_latency.sh reads the SDL disk device's output through it. That device writes
// through a stdio buffer, so its file grows by 4,096 bytes at a time, several device buffers
// at once; the time of each growth is when the last buffer in it was written, which stat
// taken at a single moment cannot tell.
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

long long realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: file_growth FILE SECONDS\n");
    return 2;
  }
  const long long end = realtime_ns() + static_cast<long long>(std::atof(argv[2]) * 1e9);
  long long last = -1;
  // A 50 µs poll: fine against 2.7 ms device buffers, and a small load on one core.
  const timespec pause{0, 50'000};
  for (long long now = realtime_ns(); now < end; now = realtime_ns()) {
    struct stat st {};
    if (::stat(argv[1], &st) == 0 && st.st_size != last) {
      last = st.st_size;
      std::printf("%lld %lld\n", now, last);
    }
    nanosleep(&pause, nullptr);
  }
  return 0;
}
