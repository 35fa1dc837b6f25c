// Measures what the renderer sounds like: alias energy of steady tones (with the analyser
// checked on a naive square first), note-onset error against the exact tick times, also
// after an hour of music, and a plain export for timing against other tools.
//
//   sound_measure alias [RATE [MODEL]] steady tone of divisor 298 and a sweep 36..32248,
//                                     through a speaker model (ideal, cone, piezo)
//   sound_measure onsets              onset and first-edge error, at the start and at 1 h
//   sound_measure export SECONDS FILE a steady 300 Hz tone rendered into FILE
//   sound_measure sink SECONDS        the silent sink's tick timing and CPU use
//   sound_measure file FILE DIVISOR   alias energy of a steady tone in a sound file,
//                                     from 0.5 s in (e.g. one written by export)
#include <fftw3.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "platform/audio/audio_output.h"
#include "platform/audio/sound_file.h"
#include "platform/audio/sound_renderer.h"
#include "tests/support/scripted_clock.h"

using namespace platform;
using namespace platform::audio;

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int fft_points = 1 << 16;
constexpr float volume = default_volume;

// ---- spectrum analysis ------------------------------------------------------------------

// 7-term Blackman-Harris: side lobes below -180 dB, main lobe +-7 bins.
std::vector<double> blackman_harris_7(int n) {
  static constexpr double a[] = {0.27105140069342, 0.43329793923448, 0.21812299954311,
                                 0.06592544638803, 0.01081174209837, 0.00077658482522,
                                 0.00001388721735};
  std::vector<double> w(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    double v = 0.0;
    for (int k = 0; k < 7; ++k) v += (k % 2 ? -1.0 : 1.0) * a[k] * std::cos(2.0 * pi * k * i / n);
    w[static_cast<std::size_t>(i)] = v;
  }
  return w;
}

struct Spectrum {
  double harmonic = 0.0;    // energy in bins near a harmonic, 20 Hz - 20 kHz
  double alias = 0.0;       // energy in every other bin, 20 Hz - 20 kHz
  double worst_spur = 0.0;  // the largest single off-harmonic bin
  double worst_spur_hz = 0.0;
  double strongest_harmonic = 0.0;  // the largest harmonic bin
};

// The top of the measured band: 20 kHz, or Nyquist at rates below 40 kHz.
double band_top(double rate) { return std::min(20'000.0, rate / 2.0); }

Spectrum analyse(const std::vector<float>& signal, double rate, double f0) {
  static const std::vector<double> window = blackman_harris_7(fft_points);
  static double* in = fftw_alloc_real(fft_points);
  static fftw_complex* out = fftw_alloc_complex(fft_points / 2 + 1);
  static fftw_plan plan = fftw_plan_dft_r2c_1d(fft_points, in, out, FFTW_ESTIMATE);
  for (int i = 0; i < fft_points; ++i) in[i] = signal[static_cast<std::size_t>(i)] * window[static_cast<std::size_t>(i)];
  fftw_execute(plan);
  const double bin_hz = rate / fft_points;
  constexpr int guard = 8;  // main lobe plus one
  Spectrum s;
  for (int k = 1; k <= fft_points / 2; ++k) {
    const double hz = k * bin_hz;
    if (hz < 20.0 || hz > band_top(rate)) continue;
    const double power = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    const double nearest = std::round(hz / f0) * f0;
    const bool harmonic = nearest > 0.0 && std::fabs(hz - nearest) <= guard * bin_hz;
    if (harmonic) {
      s.harmonic += power;
      s.strongest_harmonic = std::max(s.strongest_harmonic, power);
    } else {
      s.alias += power;
      if (power > s.worst_spur) {
        s.worst_spur = power;
        s.worst_spur_hz = hz;
      }
    }
  }
  return s;
}

double db(double ratio) { return ratio > 0.0 ? 10.0 * std::log10(ratio) : -400.0; }

std::vector<float> rendered_tone(std::uint32_t rate, std::uint16_t divisor,
                                 Transducer model = Transducer::ideal) {
  // Half a second to let the DC blocker settle, then the analysed stretch.
  const std::size_t skip = rate / 2;
  ScriptedClock clock({{divisor, 65'535}}, 1);
  SoundRenderer renderer(rate, volume, model);
  std::vector<float> y(skip + fft_points);
  renderer.render(y.data(), y.size(), &clock, nullptr);
  return std::vector<float>(y.begin() + static_cast<std::ptrdiff_t>(skip), y.end());
}

// The speaker's level sampled at each sample time, with no band limiting at all.
std::vector<float> naive_tone(std::uint32_t rate, std::uint16_t divisor) {
  std::vector<float> y(fft_points);
  const std::uint32_t high = (divisor + 1u) / 2u;
  for (int n = 0; n < fft_points; ++n) {
    const std::uint64_t t = sample_period(static_cast<std::uint64_t>(n) + rate, rate);
    y[static_cast<std::size_t>(n)] = (t % divisor) < high ? volume : -volume;
  }
  return y;
}

int alias(std::uint32_t rate, Transducer model) {
  if (rate < 40'000 || rate > 384'000) {
    std::fprintf(stderr, "sound_measure alias: the band 20 Hz - 20 kHz needs a rate of 40 to 384 kHz\n");
    return 2;
  }
  std::printf("alias energy: off-harmonic energy 20 Hz - 20 kHz relative to harmonic energy,\n"
              "%d-point FFT, 7-term Blackman-Harris window, rate %u Hz, volume %.2f, speaker %s\n\n",
              fft_points, rate, volume, std::string(transducer_name(model)).c_str());
  const double f298 = static_cast<double>(timer_hz) / 298;
  const Spectrum naive = analyse(naive_tone(rate, 298), rate, f298);
  std::printf("naive square, divisor 298 (%.2f Hz): alias %7.2f dB   worst spur %7.2f dBc at %.0f Hz\n",
              f298, db(naive.alias / naive.harmonic), db(naive.worst_spur / naive.strongest_harmonic),
              naive.worst_spur_hz);
  const Spectrum tone = analyse(rendered_tone(rate, 298, model), rate, f298);
  std::printf("rendered,     divisor 298 (%.2f Hz): alias %7.2f dB   worst spur %7.2f dBc at %.0f Hz\n\n",
              f298, db(tone.alias / tone.harmonic), db(tone.worst_spur / tone.strongest_harmonic),
              tone.worst_spur_hz);

  // Fundamentals above the band (20 kHz, or Nyquist below 40 kHz) leave no harmonic in it:
  // measure those against the harmonic energy of the full-level tone of divisor 298.
  std::vector<int> divisors;
  for (int d = 36; d <= 64; ++d) divisors.push_back(d);
  for (double d = 65; d < 32248; d *= 1.02) divisors.push_back(static_cast<int>(d));
  divisors.push_back(32248);
  divisors.erase(std::unique(divisors.begin(), divisors.end()), divisors.end());

  double worst = -400.0;
  int worst_divisor = 0;
  double worst_spur = -400.0;
  int worst_spur_divisor = 0;
  double worst_spur_hz = 0.0;
  for (const int d : divisors) {
    const double f0 = static_cast<double>(timer_hz) / d;
    const Spectrum s = analyse(rendered_tone(rate, static_cast<std::uint16_t>(d), model), rate, f0);
    const bool in_band = f0 < band_top(rate);
    const double reference = in_band ? s.harmonic : tone.harmonic;
    const double peak_reference = in_band ? s.strongest_harmonic : tone.strongest_harmonic;
    const double a = db(s.alias / reference);
    const double spur = db(s.worst_spur / peak_reference);
    if (a > worst) {
      worst = a;
      worst_divisor = d;
    }
    if (spur > worst_spur) {
      worst_spur = spur;
      worst_spur_divisor = d;
      worst_spur_hz = s.worst_spur_hz;
    }
    if (std::getenv("SWEEP_VERBOSE") != nullptr) {
      std::printf("  divisor %5d  %9.2f Hz  alias %7.2f dB  spur %7.2f dBc at %.0f Hz\n", d, f0, a, spur,
                  s.worst_spur_hz);
    }
  }
  std::printf("sweep of %zu divisors 36..32248: worst alias %7.2f dB at divisor %d (%.1f Hz)\n",
              divisors.size(), worst, worst_divisor, static_cast<double>(timer_hz) / worst_divisor);
  std::printf("                                  worst spur  %7.2f dBc at divisor %d (%.1f Hz), at %.0f Hz\n",
              worst_spur, worst_spur_divisor, static_cast<double>(timer_hz) / worst_spur_divisor,
              worst_spur_hz);
  return 0;
}

int analyse_file(const char* path, int divisor) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (file == nullptr || info.channels != 1) {
    std::fprintf(stderr, "%s: not a mono sound file\n", path);
    return 1;
  }
  const sf_count_t skip = info.samplerate / 2;
  std::vector<float> y(fft_points);
  sf_seek(file, skip, SEEK_SET);
  const sf_count_t got = sf_read_float(file, y.data(), fft_points);
  sf_close(file);
  if (got != fft_points) {
    std::fprintf(stderr, "%s: shorter than 0.5 s + %d samples\n", path, fft_points);
    return 1;
  }
  const double f0 = static_cast<double>(timer_hz) / divisor;
  const Spectrum s = analyse(y, info.samplerate, f0);
  std::printf("%s, divisor %d (%.2f Hz), %d Hz: alias %7.2f dB   worst spur %7.2f dBc at %.0f Hz\n", path,
              divisor, f0, info.samplerate, db(s.alias / s.harmonic), db(s.worst_spur / s.strongest_harmonic),
              s.worst_spur_hz);
  return 0;
}

// ---- onsets ------------------------------------------------------------------------------

// Centroid of the DC blocker's input differences around `around`: a symmetric band-limited
// step's centroid lies half a sample after its time, on the stream delayed by latency().
struct Step {
  double centroid;
  double size;
};

Step measure_step(const std::vector<float>& y, std::size_t from, std::size_t to, std::uint32_t rate) {
  const double a = std::exp(-2.0 * pi * dc_blocker_corner_hz / rate);
  double sum = 0.0;
  double moment = 0.0;
  for (std::size_t n = from; n <= to; ++n) {
    const double d = (y[n] - a * y[n - 1]) / volume;
    sum += d;
    moment += d * static_cast<double>(n);
  }
  return {moment / sum, sum};
}

// Exact sample time of period `p` (as a long double), plus the stream's latency.
long double stream_time(std::uint64_t p, std::uint32_t rate, std::uint32_t latency) {
  return static_cast<long double>(p) * rate / timer_hz + latency;
}

struct OnsetErrors {
  double onset = 0.0;       // largest |error| of a step from silence at a tick boundary
  double first_edge = 0.0;  // largest |error| of a new pitch's first edge after a change
  int count = 0;
};

// Renders `before` random music, then a pattern of notes whose onsets land on many
// fractions of a sample; measures each onset against its exact time.
OnsetErrors onsets_after(std::uint64_t before_ticks, std::uint32_t rate) {
  std::vector<ScriptedEntry> entries;
  std::mt19937 random(1);
  std::uint64_t ticks = 0;
  while (ticks < before_ticks) {
    const std::uint16_t length = static_cast<std::uint16_t>(std::min<std::uint64_t>(1 + random() % 200, before_ticks - ticks));
    const std::uint16_t d = random() % 5 == 0 ? 18 : static_cast<std::uint16_t>(150 + random() % 20000);
    entries.push_back({d, length});
    ticks += length;
  }
  // Each probe: silence, a low note (its onset from silence), then a change of pitch.
  const int probes = 400;
  std::vector<std::uint64_t> onset_ticks;
  for (int i = 0; i < probes; ++i) {
    const std::uint16_t gap = static_cast<std::uint16_t>(30 + i % 7);
    entries.push_back({18, gap});
    ticks += gap;
    onset_ticks.push_back(1 + ticks);
    entries.push_back({6000, 8});
    entries.push_back({7001, 8});
    ticks += 16;
  }
  ScriptedClock clock(entries, 1);
  SoundRenderer renderer(rate, volume);
  const std::size_t total = static_cast<std::size_t>(renderer.samples_before((ticks + 40) * playback_tick_periods));
  OnsetErrors e;
  // Render in device-sized buffers, keeping only the probes' stretch.
  const std::size_t keep_from = static_cast<std::size_t>(renderer.samples_before(onset_ticks.front() * playback_tick_periods)) - 2000;
  std::vector<float> block(512);
  std::vector<float> kept;
  kept.reserve(total - keep_from);
  std::size_t done = 0;
  while (done < total) {
    const std::size_t n = std::min<std::size_t>(block.size(), total - done);
    renderer.render(block.data(), n, &clock, nullptr);
    for (std::size_t i = 0; i < n; ++i) {
      if (done + i >= keep_from) kept.push_back(block[i]);
    }
    done += n;
  }
  const std::uint32_t latency = renderer.latency();
  for (const std::uint64_t tick : onset_ticks) {
    const std::uint64_t boundary = tick * playback_tick_periods;
    // The onset: a half-swing step up at the boundary.
    const long double at = stream_time(boundary, rate, latency) + 0.5L - keep_from;
    const auto centre = static_cast<std::size_t>(std::llround(at));
    const Step s = measure_step(kept, centre - 27, centre + 27, rate);
    e.onset = std::max(e.onset, std::fabs(s.centroid - static_cast<double>(at)));
    // The pitch change 8 ticks later keeps the level: the first edge of divisor 7001 comes
    // ceil(7001 / 2) or floor(7001 / 2) periods after the boundary, by the level there.
    const std::uint64_t change = boundary + 8 * playback_tick_periods;
    int level = 1;
    std::uint64_t t = boundary;
    for (;;) {
      const std::uint64_t next = t + 3000;
      if (next >= change) break;
      t = next;
      level = -level;
    }
    const std::uint64_t first = change + (level > 0 ? 3501 : 3500);
    const long double edge_at = stream_time(first, rate, latency) + 0.5L - keep_from;
    const auto edge_centre = static_cast<std::size_t>(std::llround(edge_at));
    const Step edge = measure_step(kept, edge_centre - 27, edge_centre + 27, rate);
    e.first_edge = std::max(e.first_edge, std::fabs(edge.centroid - static_cast<double>(edge_at)));
    ++e.count;
  }
  return e;
}

int onsets() {
  const std::uint32_t rate = 48'000;
  const std::uint64_t hour_ticks = 3600ull * timer_hz / playback_tick_periods;
  std::printf("note onsets against exact tick times, rate %u Hz (errors in samples)\n", rate);
  const auto start = std::chrono::steady_clock::now();
  const OnsetErrors early = onsets_after(100, rate);
  std::printf("from the start:          %d onsets, worst onset error %.2e, worst first-edge error %.2e\n",
              early.count, early.onset, early.first_edge);
  const OnsetErrors late = onsets_after(hour_ticks, rate);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("after an hour of music:  %d onsets, worst onset error %.2e, worst first-edge error %.2e\n",
              late.count, late.onset, late.first_edge);
  std::printf("(rendered about an hour of audio in %.1f s)\n", seconds);
  return 0;
}

// ---- export -------------------------------------------------------------------------------

int export_tone(double seconds, const char* path) {
  const std::uint32_t rate = 48'000;
  const auto frames = static_cast<std::size_t>(seconds * rate);
  // 1193180 / 3977 = 300.02 Hz.
  ScriptedClock clock({{3977, 65'535}}, 1);
  SoundRenderer renderer(rate, volume);
  // A measuring tool's file: written in place, as it goes.
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::perror(path);
    return 1;
  }
  const auto sink = file_descriptor_sink(fd);
  SoundFileWriter writer(*sink, sound_format_for(path).value_or(SoundFormat::wav), rate);
  std::vector<float> block(4096);
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t n = std::min(block.size(), frames - done);
    renderer.render(block.data(), n, &clock, nullptr);
    writer.write(block.data(), n);
    done += n;
  }
  writer.finish();
  return ::close(fd) == 0 ? 0 : 1;
}

// ---- the silent sink ------------------------------------------------------------------------

// Counts ticks and remembers how late each came against the sink's own start.
class LatenessClock final : public PlaybackClock {
 public:
  LatenessClock(std::chrono::steady_clock::time_point start, bool playing)
      : start_(start), playing_(playing) {}
  void playback_tick(std::uint64_t tick, TickOutput& out) noexcept override {
    out.speaker_on = playing_;
    const double due = static_cast<double>(tick * playback_tick_periods) / timer_hz;
    const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    worst_ = std::max(worst_, at - due);
    last_ = tick;
  }
  double worst() const { return worst_; }
  std::uint64_t last() const { return last_; }

 private:
  std::chrono::steady_clock::time_point start_;
  bool playing_;
  double worst_ = 0.0;
  std::uint64_t last_ = 0;
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void sink_run(double seconds, bool playing) {
  AudioOptions options;
  options.mode = AudioOptions::Mode::none;
  std::string notice;
  const auto start = std::chrono::steady_clock::now();
  auto output = open_audio(options, notice);
  LatenessClock clock(start, playing);
  output->attach(&clock);
  const double cpu_before = cpu_seconds();
  const auto measured_from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = cpu_seconds() - cpu_before;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - measured_from).count();
  output->attach(nullptr);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double due_ticks = elapsed * timer_hz / playback_tick_periods;
  std::printf("silent sink, speaker %s, over %.1f s: %llu ticks run, %.1f due by the monotonic clock (behind by %.2f ticks)\n",
              playing ? "on" : "off", elapsed, static_cast<unsigned long long>(clock.last()), due_ticks,
              due_ticks - clock.last());
  std::printf("  latest tick %.3f ms after its due time; CPU %.3f %% of one core\n", clock.worst() * 1e3,
              100.0 * cpu / wall);
}

int sink(double seconds) {
  sink_run(seconds, true);
  sink_run(seconds, false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "alias") {
    const auto model = transducer_named(argc > 3 ? argv[3] : "ideal");
    if (!model) {
      std::fprintf(stderr, "sound_measure alias: the model is ideal, cone or piezo\n");
      return 2;
    }
    return alias(argc > 2 ? static_cast<std::uint32_t>(std::atoi(argv[2])) : 48'000, *model);
  }
  if (what == "onsets") return onsets();
  if (what == "export" && argc == 4) return export_tone(std::atof(argv[2]), argv[3]);
  if (what == "sink") return sink(argc > 2 ? std::atof(argv[2]) : 5.0);
  if (what == "file" && argc == 4) return analyse_file(argv[2], std::atoi(argv[3]));
  std::fprintf(stderr, "usage: sound_measure alias [RATE [MODEL]] | onsets | export SECONDS FILE | sink [SECONDS] | file FILE DIVISOR\n");
  return 2;
}
