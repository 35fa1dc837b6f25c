// What the terminal host needs to take a terminal over and to speak to it: owners of the
// descriptor and the terminfo entry, the terminal's size, the locale check, the
// capabilities the screen renderer writes with, and notices fitted to the terminal.
#pragma once

#include <string>
#include <utility>

#include "platform/terminal/screen_renderer.h"

namespace platform::terminal {

/// What every refusal of the terminal host ends with.
inline constexpr const char* alternatives = "or run with --window or --headless";

/// One open descriptor, closed when its owner goes, so a set-up that stops half way leaks
/// nothing.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void reset();
  int fd_ = -1;
};

/// The loaded terminfo entry, freed when its owner goes.
class TerminfoEntry {
 public:
  TerminfoEntry() = default;
  TerminfoEntry(TerminfoEntry&& other) noexcept : loaded_(std::exchange(other.loaded_, false)) {}
  TerminfoEntry& operator=(TerminfoEntry&&) = delete;
  ~TerminfoEntry();
  /// Loads `term` for the terminal on `fd`; an empty text on success, else what went wrong.
  std::string load(const std::string& term, int fd);

 private:
  bool loaded_ = false;
};

/// "WHAT (the reason errno gives); or run with ...".
std::string with_reason(const std::string& what);

struct Size {
  int rows = 0, columns = 0;
};

/// The terminal's size from the kernel, else from terminfo.
Size terminal_size(int fd);
/// "80x25": columns, then rows.
std::string size_text(Size size);

/// Empty when the character type locale is UTF-8; else what is wrong, naming the variable
/// that decides (LC_ALL over LC_CTYPE over LANG) and whether its locale is missing or simply
/// not UTF-8.
std::string locale_problem();

/// The loaded entry's capabilities as the screen renderer uses them.
Capabilities read_capabilities();

/// `text` broken at blanks into lines that fit the terminal's width (a word longer than a
/// line is cut), one column short of it so that no line leaves the cursor waiting to wrap,
/// and no more lines than the terminal has rows. Lines are joined by CR LF: output
/// processing is off in raw mode.
std::string fitted(const std::string& text, Size size);

}  // namespace platform::terminal
