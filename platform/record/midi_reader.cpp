#include "platform/record/midi_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/hex.h"

namespace platform::record {

namespace {

// The buffers of all tracks together stay near this many bytes, whatever the number of
// tracks (a header may name 65,535); each track's is between the two bounds.
constexpr std::size_t all_buffers_bytes = 1 << 20;
constexpr std::size_t largest_buffer = 4096;
constexpr std::size_t smallest_buffer = 16;
// The chunks' heads are read in pieces of up to this many bytes.
constexpr std::size_t heads_piece = 1 << 16;

std::uint32_t big_endian(const unsigned char* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// A byte as the messages name it: 0x and two upper-case digits.
std::string hex(unsigned value) {
  std::string text = "0x";
  common::append_hex(text, value, 2);
  return text;
}

}  // namespace

std::size_t MemorySource::read_at(std::uint64_t offset, std::span<unsigned char> out) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t n = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
  std::memcpy(out.data(), bytes_.data() + offset, n);
  return n;
}

FileSource::FileSource(int fd) : fd_(fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw std::system_error(errno, std::generic_category());
  size_ = static_cast<std::uint64_t>(info.st_size);
}

std::size_t FileSource::read_at(std::uint64_t offset, std::span<unsigned char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category());
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

// One track chunk, read an event at a time through its own small buffer.
struct MidiReader::Track {
  ByteSource* source = nullptr;
  Progress* progress = nullptr;
  std::uint16_t index = 0;
  std::uint64_t position = 0;  // the next byte to read
  std::uint64_t end = 0;       // one past the chunk's last byte
  std::vector<unsigned char> buffer;
  std::uint64_t buffer_start = 0;
  std::size_t buffer_length = 0;
  std::uint64_t pulse = 0;
  std::uint8_t running = 0;  // the status in force; 0 before the first
  bool done = false;
  bool ended = false;  // its end-of-track event has been read
  // The next event, when not done: one of two, so that the one handed out last stays
  // whole while the next is read.
  MidiEvent events[2];
  MidiEvent* ready = &events[0];

  [[noreturn]] void fail(const std::string& what, std::uint64_t at) const {
    throw MidiFileError("track " + std::to_string(index + 1) + ": " + what, at);
  }

  unsigned char byte() {
    // Within the buffer (which never reaches past the chunk's end): the common case.
    if (const std::uint64_t i = position - buffer_start; i < buffer_length) {
      ++position;
      return buffer[static_cast<std::size_t>(i)];
    }
    return refill();
  }

  [[gnu::noinline]] unsigned char refill() {
    if (position >= end) fail("it ends in the middle of an event", position);
    buffer_start = position;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - position));
    buffer_length = source->read_at(position, std::span<unsigned char>(buffer.data(), want));
    progress->add(buffer_length);
    // The chunk's length was checked against the file's: a file cut while we read it.
    if (buffer_length == 0) fail("the file ended while it was read", position);
    ++position;
    return buffer[0];
  }

  std::uint32_t number() {
    const std::uint64_t at = position;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned char b = byte();
      value = value << 7 | (b & 0x7F);
      if ((b & 0x80) == 0) return value;
    }
    fail("a number longer than four bytes", at);
  }

  unsigned char data() {
    const std::uint64_t at = position;
    const unsigned char b = byte();
    if (b >= 0x80) fail("a status byte " + hex(b) + " where a data byte must stand", at);
    return b;
  }

  void skip(std::uint32_t bytes, const char* what, std::uint64_t at) {
    if (bytes > end - position) fail(std::string(what) + " runs past the end of its track", at);
    position += bytes;
  }

  // Most events are notes and controllers, their bytes all in the buffer: they are read
  // straight from it, with no look at its end between bytes. Reads channel events from the
  // buffer until one a tune needs (true, `ready` set) or an event this does not read: a
  // meta or system event, a byte out of its place, one too near the buffer's end (false,
  // nothing of that event taken: the careful reading below reads it, and says what is
  // wrong).
  [[gnu::always_inline]] bool read_channel_event() {
    // The longest channel event: a time of four bytes, a status and two data bytes.
    constexpr std::size_t longest = 7;
    for (;;) {
      const std::size_t i = static_cast<std::size_t>(position - buffer_start);
      if (i >= buffer_length || buffer_length - i < longest) return false;
      const unsigned char* const from = buffer.data() + i;
      const unsigned char* p = from;
      // A time of one byte, as most are, or of up to four.
      unsigned char b = *p++;
      std::uint32_t delta = b;
      if (b & 0x80) {
        delta &= 0x7F;
        for (int n = 1; n < 4; ++n) {
          b = *p++;
          delta = delta << 7 | (b & 0x7F);
          if ((b & 0x80) == 0) break;
        }
        if (b & 0x80) return false;
      }
      const std::uint64_t at = position + static_cast<std::uint64_t>(p - from);
      unsigned char status = *p;
      unsigned char first = 0;
      if (status < 0x80) {
        if (running == 0) return false;
        first = status;
        status = running;
        ++p;
      } else if (status >= 0xF0) {
        return false;
      } else {
        ++p;
        first = *p++;
        if (first >= 0x80) return false;
      }
      const unsigned char kind = status & 0xF0;
      unsigned char second = 0;
      if (kind != 0xC0 && kind != 0xD0) {
        second = *p++;
        if (second >= 0x80) return false;
      }
      pulse += delta;
      running = status;
      position += static_cast<std::uint64_t>(p - from);
      if (kind == 0x90 || kind == 0x80) {
        set_note(status, first, second, at);
        return true;
      }
    }
  }

  // A note on or off (a note on of velocity 0 is one off) of `status`, at `at`, ready.
  void set_note(unsigned char status, unsigned char key, unsigned char velocity, std::uint64_t at) {
    const bool on = (status & 0xF0) == 0x90 && velocity > 0;
    *ready = MidiEvent{on ? MidiEvent::Kind::note_on : MidiEvent::Kind::note_off, pulse, index};
    ready->channel = status & 0x0F;
    ready->key = key;
    ready->velocity = velocity;
    ready->offset = at;
  }

  // Reads on to the next event a tune needs, or to the end of the track.
  [[gnu::always_inline]] void advance() {
    if (!ended && read_channel_event()) return;
    advance_carefully();
  }

  // As advance(), the event at hand read the careful way first.
  [[gnu::noinline]] void advance_carefully() {
    for (bool at_hand = true;; at_hand = false) {
      if (!at_hand && !ended && read_channel_event()) return;
      if (position >= end || ended) {
        done = true;
        return;
      }
      pulse += number();
      const std::uint64_t at = position;
      unsigned char status = byte();
      unsigned char first = 0;
      bool have_first = false;
      if (status < 0x80) {
        if (running == 0) fail("a data byte " + hex(status) + " before any status byte (running status)", at);
        first = status;
        have_first = true;
        status = running;
      } else if (status == 0xFF) {
        const unsigned char type = byte();
        const std::uint64_t length_at = position;
        const std::uint32_t length = number();
        if (length > end - position) fail("a meta event runs past the end of its track", length_at);
        if (type == 0x2F) {
          // The end of the track: whatever follows in its chunk is not played.
          ended = true;
          *ready = MidiEvent{MidiEvent::Kind::end_of_track, pulse, index};
          ready->offset = at;
          return;
        }
        if (type == 0x51 && length == 3) {
          const std::uint32_t tempo = std::uint32_t{byte()} << 16 | std::uint32_t{byte()} << 8 | byte();
          if (tempo == 0) fail("a tempo of 0 microseconds per quarter note", at);
          *ready = MidiEvent{MidiEvent::Kind::tempo, pulse, index};
          ready->tempo = tempo;
          ready->offset = at;
          return;
        }
        if (type == 0x58 && length >= 2) {
          const unsigned char numerator = byte();
          const unsigned char power = byte();
          skip(length - 2, "a meta event", at);
          if (numerator == 0 || power > 6) continue;  // no bar to keep: lines by phrase
          *ready = MidiEvent{MidiEvent::Kind::time_signature, pulse, index};
          ready->numerator = numerator;
          ready->denominator_power = power;
          ready->offset = at;
          return;
        }
        skip(length, "a meta event", at);
        continue;
      } else if (status == 0xF0 || status == 0xF7) {
        const std::uint32_t length = number();
        skip(length, "a system exclusive event", at);
        continue;
      } else if (status > 0xF0) {
        fail("status byte " + hex(status) + " has no place in a MIDI file", at);
      } else {
        running = status;
      }
      const unsigned char kind = status & 0xF0;
      const unsigned char a = have_first ? first : data();
      if (kind == 0xC0 || kind == 0xD0) continue;
      const unsigned char b = data();
      if (kind == 0x90 || kind == 0x80) {
        set_note(status, a, b, at);
        return;
      }
    }
  }
};

namespace {

bool later(const MidiReader::Track* a, const MidiReader::Track* b) {
  return a->ready->pulse != b->ready->pulse ? a->ready->pulse > b->ready->pulse : a->index > b->index;
}

}  // namespace

MidiReader::MidiReader(ByteSource& source, std::function<void()> poll) : source_(source) {
  progress_.poll = std::move(poll);
  const std::uint64_t size = source.size();
  if (size == 0) throw MidiFileError("the file is empty", 0);
  unsigned char head[14] = {};
  const std::size_t got = source.read_at(0, head);
  progress_.add(got);
  if (got < 4 || std::memcmp(head, "MThd", 4) != 0) {
    throw MidiFileError("not a MIDI file (it does not begin with \"MThd\")", 0);
  }
  if (got < 14) throw MidiFileError("the header is cut short: the file ends", got);
  const std::uint32_t header_length = big_endian(head + 4, 4);
  if (header_length < 6) throw MidiFileError("a header of " + std::to_string(header_length) + " bytes, fewer than 6", 4);
  if (header_length > size - 8) {
    throw MidiFileError("the header's length of " + std::to_string(header_length) + " bytes runs past the end of the file",
                        4);
  }
  header_.format = static_cast<int>(big_endian(head + 8, 2));
  header_.tracks = static_cast<int>(big_endian(head + 10, 2));
  const std::uint32_t division = big_endian(head + 12, 2);
  if (header_.format == 2) {
    throw MidiFileError("format 2 (tracks played one after another) is not read; formats 0 and 1 are", 8);
  }
  if (header_.format > 2) throw MidiFileError("unknown format " + std::to_string(header_.format), 8);
  if (header_.tracks == 0) throw MidiFileError("the header names no tracks", 10);
  if (header_.format == 0 && header_.tracks != 1) {
    throw MidiFileError("format 0 has one track, yet the header names " + std::to_string(header_.tracks), 10);
  }
  if (division & 0x8000) {
    header_.frames_per_second = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
    header_.pulses_per_frame = static_cast<int>(division & 0xFF);
    const int fps = header_.frames_per_second;
    if (fps != 24 && fps != 25 && fps != 29 && fps != 30) {
      throw MidiFileError("SMPTE time of " + std::to_string(fps) + " frames a second (24, 25, 29 or 30 are)", 12);
    }
    if (header_.pulses_per_frame == 0) throw MidiFileError("SMPTE time of 0 pulses a frame", 13);
  } else {
    header_.pulses_per_quarter = static_cast<int>(division);
    if (division == 0) throw MidiFileError("a division of 0 pulses per quarter note", 12);
  }

  // The track chunks: only their headers are read here.
  const std::size_t buffer_bytes =
      std::clamp(all_buffers_bytes / static_cast<std::size_t>(header_.tracks), smallest_buffer, largest_buffer);
  std::uint64_t at = 8 + std::uint64_t{header_length};
  // The chunks' heads through a buffer: after a short chunk the next head is most likely
  // near, so a large piece is read (a file of a million empty chunks is not walked 8 bytes
  // a read); after a long one, the head alone. Either way no more is read than the chunks
  // hold, bar one piece.
  std::vector<unsigned char> heads;
  std::uint64_t heads_start = 0;
  std::size_t heads_length = 0;
  bool short_before = false;
  while (tracks_.size() < static_cast<std::size_t>(header_.tracks)) {
    if (size - at < 8) {
      throw MidiFileError("the file ends after " + std::to_string(tracks_.size()) + " of the " +
                              std::to_string(header_.tracks) + " tracks its header names",
                          at);
    }
    if (at < heads_start || at - heads_start > heads_length || heads_length - (at - heads_start) < 8) {
      const std::size_t want =
          short_before ? static_cast<std::size_t>(std::min<std::uint64_t>(heads_piece, size - at)) : 8;
      heads.resize(std::max(heads.size(), want));
      heads_start = at;
      heads_length = source.read_at(at, std::span<unsigned char>(heads.data(), want));
      progress_.add(heads_length);
      if (heads_length < 8) throw MidiFileError("the file ended while it was read", at);
    }
    const unsigned char* const chunk = heads.data() + (at - heads_start);
    // A chunk's type is four printable characters. Anything else is no chunk: passed over
    // as one of no length, a stretch of zeros would be walked 8 bytes at a time through a
    // file of any size.
    if (!std::all_of(chunk, chunk + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7F; })) {
      std::string bytes;
      for (int i = 0; i < 4; ++i) bytes += (i == 0 ? "" : " ") + hex(chunk[i]);
      throw MidiFileError("a chunk's type must be four printable characters, not " + bytes, at);
    }
    const std::uint32_t length = big_endian(chunk + 4, 4);
    if (length > size - at - 8) {
      throw MidiFileError("a chunk's length of " + std::to_string(length) + " bytes runs past the end of the file (" +
                              std::to_string(size) + " bytes)",
                          at + 4);
    }
    if (std::memcmp(chunk, "MTrk", 4) == 0) {
      auto track = std::make_unique<Track>();
      track->source = &source_;
      track->progress = &progress_;
      track->index = static_cast<std::uint16_t>(tracks_.size());
      track->position = at + 8;
      track->end = at + 8 + length;
      track->buffer.resize(buffer_bytes);
      tracks_.push_back(std::move(track));
    }
    // Chunks of other types may stand between the tracks; they are passed over.
    at += 8 + std::uint64_t{length};
    short_before = length < heads_piece;
  }
}

MidiReader::~MidiReader() = default;

const MidiEvent* MidiReader::next() {
  // Each track's first event is read with the first one asked for: opening a file reads
  // no more than the heads of its chunks.
  if (!started_) {
    started_ = true;
    for (const auto& track : tracks_) {
      track->advance();
      if (!track->done) {
        heap_.push_back(track.get());
        std::push_heap(heap_.begin(), heap_.end(), later);
      }
    }
  }
  if (heap_.empty()) return nullptr;
  Track* track = heap_.front();
  const MidiEvent* event = track->ready;
  track->ready = event == &track->events[0] ? &track->events[1] : &track->events[0];
  track->advance();
  if (track->done) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    heap_.pop_back();
    return event;
  }
  // The track read on stays at the top until a track with an earlier event is below it:
  // most often it is the next one too, and one comparison says so. Of two tracks (a
  // melody and its accompaniment, the most common file of more than one), the other is
  // the only one to ask.
  const std::size_t n = heap_.size();
  if (n == 2) {
    if (later(heap_[0], heap_[1])) std::swap(heap_[0], heap_[1]);
    return event;
  }
  for (std::size_t i = 0;;) {
    std::size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && later(heap_[child], heap_[child + 1])) ++child;
    if (!later(heap_[i], heap_[child])) break;
    std::swap(heap_[i], heap_[child]);
    i = child;
  }
  return event;
}

}  // namespace platform::record
