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

// One line on standard error, redrawn in place: a carriage return, the text, and the rest of
// the line erased. It never reaches the terminal's last column, so it never wraps.
class StatusLine {
 public:
  explicit StatusLine(bool enabled) : enabled_(enabled) {}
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
  std::string drawn_;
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
