#include "platform/audio/sound_file.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/path_name.h"

namespace platform::audio {

namespace {

using common::base_name;
using common::ends_with_ignoring_case;
using common::folder_of;

// SF_FORMAT_* for the name's ending, 0 when it has neither.
int format_for(const std::string& path) {
  if (ends_with_ignoring_case(path, ".wav")) return SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  if (ends_with_ignoring_case(path, ".flac")) return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
  return 0;
}


// The process's file-creation mask, read without changing it (umask() would, for a moment,
// for every thread).
mode_t creation_mask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 022;
}

}  // namespace

std::string check_sound_file_path(const std::string& path) {
  const int format = format_for(path);
  if (format == 0) return path + ": the sound file's name must end in .wav or .flac";
  const std::string_view base = base_name(path);
  const std::size_t stem = base.size() - (ends_with_ignoring_case(base, ".wav") ? 4 : 5);
  if (stem == 0) return path + ": the sound file needs a name before its ending";
  const std::string folder(folder_of(path));
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return path + ": folder " + folder + " does not exist";
  }
  if (!S_ISDIR(info.st_mode)) return path + ": " + folder + " is not a folder";
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return path + ": folder " + folder + " is not writable";
  }
  if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return path + ": exists and is not a plain file";
  }
  return {};
}

struct SoundFileWriter::Impl {
  std::string path;
  std::string temporary;
  SNDFILE* file = nullptr;

  ~Impl() {
    if (file != nullptr) sf_close(file);
    if (!temporary.empty()) std::remove(temporary.c_str());
  }

  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("cannot write " + path + ": " + why);
  }
};

SoundFileWriter::SoundFileWriter(const std::string& path, std::uint32_t rate_hz)
    : impl_(nullptr) {
  if (std::string problem = check_sound_file_path(path); !problem.empty()) {
    throw std::runtime_error(problem);
  }
  auto* s = new Impl;
  impl_ = s;
  try {
    s->path = path;
    std::string name = std::string(folder_of(path)) + "/." + std::string(base_name(path)) + ".XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) s->fail(std::strerror(errno));
    s->temporary = name;
    // mkstemp makes the file private; give it the mode a new file would have.
    if (::fchmod(fd, 0666 & ~creation_mask()) != 0) {
      const int error = errno;
      ::close(fd);
      s->fail(std::strerror(error));
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate_hz);
    info.channels = 1;
    info.format = format_for(path);
    if (rate_hz == 0 || !sf_format_check(&info)) {
      ::close(fd);
      s->fail("sample rate " + std::to_string(rate_hz) + " Hz not possible");
    }
    s->file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (s->file == nullptr) s->fail(sf_strerror(nullptr));
    // Beyond full scale saturates instead of wrapping round.
    sf_command(s->file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  } catch (...) {
    delete s;
    impl_ = nullptr;
    throw;
  }
}

SoundFileWriter::~SoundFileWriter() { delete impl_; }

void SoundFileWriter::write(const float* samples, std::size_t count) {
  Impl& s = *impl_;
  if (s.file == nullptr) s.fail("already finished");
  while (count > 0) {
    const sf_count_t chunk = static_cast<sf_count_t>(std::min<std::size_t>(count, 1u << 20));
    if (sf_write_float(s.file, samples, chunk) != chunk) s.fail(sf_strerror(s.file));
    samples += chunk;
    count -= static_cast<std::size_t>(chunk);
  }
}

void SoundFileWriter::commit() {
  Impl& s = *impl_;
  if (s.file == nullptr) s.fail("already finished");
  // No fsync (sf_write_sync): the rename already keeps a half-written file from ever
  // standing under the name; flushing to the disk would double an export's wall time.
  const int error = sf_error(s.file);
  const std::string reason = error != 0 ? sf_strerror(s.file) : std::string();
  const int closed = sf_close(s.file);
  s.file = nullptr;
  if (error != 0) s.fail(reason);
  if (closed != 0) s.fail(sf_error_number(closed));
  if (std::rename(s.temporary.c_str(), s.path.c_str()) != 0) {
    s.fail(std::string("cannot rename into place: ") + std::strerror(errno));
  }
  s.temporary.clear();
}

}  // namespace platform::audio
