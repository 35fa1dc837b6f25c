// speaker's status line: what is heard, redrawn in place on standard error while the
// music plays, and a host that keeps it current around every wait.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"
#include "speaker/player.h"

namespace speaker {

/// Whether a terminal of type `term` (the TERM variable; nullptr when unset) takes the
/// line's escapes: erasing to the end of the line and reverse video. A dumb terminal (or
/// none named) gets plain text, redrawn over itself with blanks.
bool takes_escapes(const char* term);

/// A status line's text for a terminal `width` columns wide.
struct StatusText {
  std::string bytes;    // with the mark in reverse video when `escapes`
  std::size_t columns;  // as the terminal shows them: always below `width`
};

/// What the line says of `now`, `played` periods in of `total` when the length is known:
/// "line 3  C D <E> F G  O4 E 1319 Hz  0:01.2 / 0:05.0". Every character takes the column
/// it is counted for: tabs are shown as a blank, other invisible characters and bytes that
/// are no UTF-8 as "?", and wide characters count two. It never reaches the last column,
/// so it never wraps; where the width is short it gives up, in this order, the context
/// (cut down around the command first), the note, the time in all, and the time played,
/// each whole.
StatusText status_text(const Sounding& now, std::uint64_t played,
                       std::optional<std::uint64_t> total, std::size_t width, bool escapes);

// One line on standard error, redrawn in place and erased at the end, as it was found.
class StatusLine {
 public:
  /// A line that is not `enabled` draws nothing; `escapes` as takes_escapes.
  StatusLine(bool enabled, bool escapes) : enabled_(enabled), escapes_(escapes) {}
  ~StatusLine() { clear(); }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  /// Shows what sounds `now`, `played` periods in, of `total` when the length is known.
  void show(const Sounding& now, std::uint64_t played, std::optional<std::uint64_t> total);

  /// Erases the line, leaving the cursor at its start, as it was found.
  void clear();

 private:
  static void write(std::string_view bytes);

  bool enabled_;
  bool escapes_;
  std::string drawn_;
  std::size_t drawn_columns_ = 0;
};

// A host that passes everything on and, around each wait, keeps the status line current:
// no wait lasts past the next redraw (a host may always end a wait early).
class StatusHost final : public platform::ForwardingHost {
 public:
  StatusHost(platform::Host& inner, std::function<void()> redraw)
      : ForwardingHost(inner), redraw_(std::move(redraw)) {}

  void wait(const platform::WaitFor& what) override;

 private:
  std::function<void()> redraw_;
  std::uint64_t next_redraw_ = 0;
};

}  // namespace speaker
