// Reads a Standard MIDI File (format 0 or 1) as one stream of the events a tune needs,
// all tracks merged in order of time. The file is never held whole: each track has a
// cursor reading through a small buffer of its own, so memory stays flat however large the
// file, and time grows with its events. A file that breaks the format fails with one line
// saying what is wrong and at which byte.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::record {

/// Where the bytes come from: a file, or bytes in memory (a page's dropped file).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  /// Copies up to `out.size()` bytes from `offset`; returns how many (fewer only at the
  /// end). Throws std::runtime_error with one line when the file cannot be read.
  virtual std::size_t read_at(std::uint64_t offset, std::span<unsigned char> out) = 0;
};

/// Bytes in memory, which must outlive the source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read_at(std::uint64_t offset, std::span<unsigned char> out) override;

 private:
  std::span<const unsigned char> bytes_;
};

/// An open file descriptor (not closed here), read with pread.
class FileSource final : public ByteSource {
 public:
  /// Throws std::runtime_error when its size cannot be known.
  explicit FileSource(int fd);
  std::uint64_t size() const override { return size_; }
  std::size_t read_at(std::uint64_t offset, std::span<unsigned char> out) override;

 private:
  int fd_;
  std::uint64_t size_ = 0;
};

/// A file that is not a MIDI file we can read: what is wrong, and the byte it was found at.
class MidiFileError : public std::runtime_error {
 public:
  MidiFileError(const std::string& what, std::uint64_t offset)
      : std::runtime_error(what + " at byte " + std::to_string(offset)), offset_(offset) {}
  std::uint64_t offset() const { return offset_; }

 private:
  std::uint64_t offset_;
};

/// The header chunk.
struct MidiHeader {
  int format = 0;
  int tracks = 0;          // as the header says
  int pulses_per_quarter = 0;  // 0 for SMPTE time
  int frames_per_second = 0;   // SMPTE: 24, 25, 29 (29.97, drop-frame) or 30
  int pulses_per_frame = 0;
};

struct MidiEvent {
  enum class Kind : std::uint8_t { note_on, note_off, tempo, time_signature, end_of_track };
  Kind kind = Kind::note_on;
  std::uint64_t pulse = 0;   // from the start of the file
  std::uint16_t track = 0;   // from 0, in the order of the file
  std::uint8_t channel = 0;  // 0 to 15
  std::uint8_t key = 0;
  std::uint8_t velocity = 0;  // a note on of velocity 0 is read as a note off
  std::uint32_t tempo = 0;    // microseconds per quarter note
  std::uint8_t numerator = 4, denominator_power = 2;  // a time signature: 3/4 is 3, 2
  std::uint64_t offset = 0;   // the event's first byte in the file
};

class MidiReader {
 public:
  /// Reads the header and finds the tracks (their chunk headers only: the tracks are read
  /// from the first next()). Throws
  /// MidiFileError, or std::runtime_error when the source cannot be read. `poll`, when
  /// given, is called every 64 KiB read from here on, whatever the bytes hold (a file of
  /// nothing but controllers too); it may throw to end the reading (a signal).
  explicit MidiReader(ByteSource& source, std::function<void()> poll = {});
  ~MidiReader();
  MidiReader(const MidiReader&) = delete;
  MidiReader& operator=(const MidiReader&) = delete;

  const MidiHeader& header() const { return header_; }

  /// The next event in order of time (at one pulse: in the order of the tracks, then of
  /// the file), whole until the next call; null at the end of every track. Throws as the
  /// constructor does.
  const MidiEvent* next();

  /// Bytes read through so far, of source.size().
  std::uint64_t bytes_read() const { return progress_.bytes; }

  struct Progress {
    std::uint64_t bytes = 0;
    std::uint64_t polled = 0;
    std::function<void()> poll;
    void add(std::uint64_t n) {
      bytes += n;
      if (poll && bytes - polled >= 1 << 16) {
        polled = bytes;
        poll();
      }
    }
  };

  struct Track;

 private:
  ByteSource& source_;
  MidiHeader header_;
  std::vector<std::unique_ptr<Track>> tracks_;
  std::vector<Track*> heap_;  // the tracks with an event ready, the earliest first
  Progress progress_;
  bool started_ = false;
};

}  // namespace platform::record
