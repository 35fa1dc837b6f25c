// A MIDI file's melody as MusicStrings: one voice taken from the file (by default its
// melody, the highest note starting at each moment on every channel but the drums), its
// notes moved by octaves into the language's range, and written by the tune writer so that
// every note starts and ends within a playback tick of the file's own time. The file is
// read as a stream, twice when the tune's comments are wanted: once to check it and count
// what the voice keeps and drops (the comments at the head of the tune say so), once to
// write the tune.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/record/midi_reader.h"
#include "speaker/player.h"

namespace speaker {

class TuneWriter;

struct ImportOptions {
  std::optional<int> track;    // from 1: only that track's notes
  std::optional<int> channel;  // 1 to 16: only that channel's (10 is the drums)
  bool arpeggio = false;       // chords cycled through at the shortest length
};

/// A MIDI file with nothing to play: one line.
class NothingToImport : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// What the voice kept and left out.
struct ImportCounts {
  std::uint64_t notes_in_file = 0;  // note ons
  std::uint64_t kept = 0;
  std::uint64_t under_melody = 0;   // starting with or under a higher note
  std::uint64_t left_out = 0;       // on the drums, or another track or channel
  std::uint64_t drums_left_out = 0; // of those, on the drums of a track kept
  std::uint64_t cut = 0;            // ended early where a higher note started
  std::uint64_t too_short = 0;      // shorter than the shortest tone
  std::uint64_t moved_up = 0;       // by octaves into the range
  std::uint64_t moved_down = 0;
  std::uint64_t tempo_changes = 0;
  std::uint64_t length_ticks = 0;   // the piece, to the end of its last track
};

class MidiImport {
 public:
  /// `name` is the file as the user named it, for the comments; `check` is called every
  /// few thousand events and may throw to end the reading (a signal).
  MidiImport(platform::record::ByteSource& source, std::string name, ImportOptions options,
             std::function<void()> check);

  /// Reads the whole file once. Throws platform::record::MidiFileError for a file that
  /// breaks the format, NothingToImport for one without a note the voice keeps.
  void survey();

  /// Writes the tune, comments first, one call per line. Without survey() first, the
  /// file is read once: no comments but the last, and a file that breaks the format or
  /// keeps no note throws as survey() does, when that is found.
  void write(const std::function<void(std::string_view)>& line);
  /// As write(), the lines of notes handed to `notes` as notes, not made into text; only
  /// comments go to `line`.
  void write(const std::function<void(std::string_view)>& line,
             const std::function<void(std::span<const PlannedNote>)>& notes);

  const ImportCounts& counts() const { return counts_; }
  /// The largest distance of a written note's start or end from the file's, in ticks.
  double worst_error() const { return worst_error_; }

 private:
  platform::record::ByteSource& source_;
  std::string name_;
  ImportOptions options_;
  std::function<void()> check_;
  ImportCounts counts_;
  void check_counts() const;
  void write_comments(TuneWriter& writer) const;

  platform::record::MidiHeader header_;
  bool surveyed_ = false;
  double worst_error_ = 0;
};

/// What keeps `options` from being met by a file of this header (a track it does not
/// have), in one line; empty when nothing does. Known from the header alone, so it is
/// said before the file is read through.
std::string options_problem(const ImportOptions& options, const platform::record::MidiHeader& header);

/// The tune of `bytes` (a page's dropped file), the whole text; or throws as survey().
std::string import_midi_text(std::span<const unsigned char> bytes, const std::string& name,
                             const ImportOptions& options);

}  // namespace speaker
