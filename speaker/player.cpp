#include "speaker/player.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>

#include "common/quote.h"
#include "common/utf8.h"
#include "services/program_end.h"
#include "services/values.h"

namespace speaker {
namespace {

constexpr std::array<const char*, 12> semitone_names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                        "F#", "G",  "G#", "A",  "A#", "B"};
// A report shows at most this much of a long call, and a status line this much on each side
// of the command sounding.
constexpr std::size_t report_width = 72;
constexpr std::size_t context_before = 12;
constexpr std::size_t context_after = 12;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_letter_or_digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !common::is_utf8_continuation(c); }));
}

// Moves a byte offset back or on to the start of the character it falls in.
std::size_t back_to_character(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && common::is_utf8_continuation(text[at])) --at;
  return at;
}
std::size_t on_to_character(std::string_view text, std::size_t at) {
  while (at < text.size() && common::is_utf8_continuation(text[at])) ++at;
  return at;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

enum class Reading : std::uint8_t { text, number, too_large };

// A decimal number and nothing else: sign, digits with at most one point, an exponent. One
// past what a double holds is too large; one below its smallest is as good as 0.
Reading read_number(std::string_view text, double& value) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return Reading::text;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++exponent_digits;
    if (exponent_digits == 0) return Reading::text;
  }
  if (i != text.size()) return Reading::text;
  value = std::strtod(std::string(text).c_str(), nullptr);
  return std::isfinite(value) ? Reading::number : Reading::too_large;
}

}  // namespace

std::string origin_text(const Origin& origin) {
  return (origin.kind == Origin::Kind::argument ? "argument " : "line ") +
         std::to_string(origin.number);
}

std::size_t Failure::column() const {
  return characters(std::string_view(text).substr(0, std::min(start, text.size()))) + 1;
}

std::string failure_report(std::string_view program, const Failure& failure) {
  std::string report(program);
  report += ": ";
  report += services::error_message(failure.number);
  if (failure.text.empty()) {
    // A call too long to be held: there is no text to point into.
    return report + " at " + origin_text(failure.origin) + ": " + failure.reason + "\n";
  }
  report += " at " + origin_text(failure.origin) + ", column " +
            std::to_string(failure.column()) + ": " + failure.reason + "\n";

  // A window of the text around the command, whole characters only.
  const std::string_view text = failure.text;
  const std::size_t start = std::min(failure.start, text.size());
  const std::size_t end = std::clamp(failure.end, start, text.size());
  std::size_t from = 0;
  std::size_t to = text.size();
  if (characters(text) > report_width) {
    from = start > report_width / 3 ? back_to_character(text, start - report_width / 3) : 0;
    to = on_to_character(text, std::min(text.size(), from + report_width));
    to = std::max(to, on_to_character(text, end));
  }
  const std::string before = from > 0 ? "..." : "";
  const std::string after = to < text.size() ? "..." : "";
  // The copy of the call and the marker line under it, character by character: a tab is
  // copied into both, so they stay aligned; invisible characters and bytes that are no UTF-8
  // are written \xNN, never raw, and marked as wide as that.
  std::string copy = "  " + before;
  std::string marker = "  " + std::string(before.size(), ' ');
  std::size_t marked = 0;
  for (std::size_t i = from; i < to;) {
    const common::Utf8Char c = common::read_utf8(text.substr(i));
    const bool character = c.kind == common::Utf8Char::Kind::character;
    const std::size_t length = character ? c.length : 1;
    std::string shown;
    if (character && c.value == '\t') {
      shown = "\t";
    } else if (!character || common::is_invisible_character(c.value)) {
      shown = common::hex_escaped(text.substr(i, length));
    } else {
      shown.assign(text.substr(i, length));
    }
    const std::size_t columns = shown == "\t" ? 1 : characters(shown);
    if (i < start) {
      marker += shown == "\t" ? std::string("\t") : std::string(columns, ' ');
    } else if (i < end) {
      marked += columns;
    }
    copy += shown;
    i += length;
  }
  report += copy + after + "\n";
  marker += std::string(std::max<std::size_t>(1, marked), '^');
  report += marker + "\n";
  return report;
}

std::string define_variable(services::MusicVariables& variables, std::string_view definition) {
  const std::size_t equals = definition.find('=');
  if (equals == std::string_view::npos) {
    return "--let needs NAME=VALUE, not " + common::quote_for_message(definition);
  }
  const std::string_view name = definition.substr(0, equals);
  const std::string_view value = definition.substr(equals + 1);
  if (name.empty()) return "--let: no name before \"=\" in " + common::quote_for_message(definition);
  if (value.size() > services::longest_text) {
    return "--let " + common::quote_for_message(name) + ": " +
           std::string(services::error_message(14)) + ": the value is longer than " +
           std::to_string(services::longest_text) + " bytes, the longest text";
  }
  if (!std::all_of(name.begin(), name.end(), is_letter_or_digit)) {
    return "--let: bad name " + common::quote_for_message(name) +
           ": a name is letters and digits only (A to Z, 0 to 9)";
  }
  // One definition a name, in any case, as every other option is given once.
  for (const auto& [earlier, unused] : variables) {
    if (!same_name(earlier, name)) continue;
    std::string problem = "--let: " + common::quote_for_message(name) + " is given twice";
    if (earlier != name) problem += " (as " + common::quote_for_message(earlier) + " before: names ignore case)";
    return problem;
  }
  double number = 0;
  switch (read_number(value, number)) {
    case Reading::number:
      variables.emplace(std::string(name), number);
      break;
    case Reading::too_large:
      return "--let " + common::quote_for_message(name) + ": " + common::quote_for_message(value) +
             " is a number too large to hold (beyond 1.8e308)";
    case Reading::text:
      variables.emplace(std::string(name), std::string(value));
      break;
  }
  return {};
}

bool is_call_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && (is_blank(line[i]) || line[i] == '\r')) ++i;
  return i < line.size() && line[i] != '#';
}

Player::Player(platform::Host& host, services::MusicVariables variables)
    : host_(host),
      variables_(std::move(variables)),
      keyboard_(host, false),
      queue_(host, keyboard_),
      music_(queue_, keyboard_) {
  music_.set_listener(this);
  started_ = host_.now();
  for (std::size_t note = 1; note < frequencies_.size(); ++note) {
    frequencies_[note] = services::note_number_frequency(static_cast<int>(note));
  }
}

Player::~Player() { music_.set_listener(nullptr); }

Failure too_long_failure(const Origin& origin) {
  Failure failure;
  failure.number = 14;
  failure.origin = origin;
  failure.reason = "longer than " + std::to_string(services::longest_text) +
                   " bytes, the longest text";
  return failure;
}

void Player::play(std::string_view text, const Origin& origin) {
  if (text.size() > services::longest_text) {
    queue_.stop_sound();
    throw Failed(too_long_failure(origin));
  }
  text_ = text;
  origin_ = origin;
  try {
    music_.play_music(text, variables_);
  } catch (const services::MusicError& error) {
    // As at a program's end: what is still queued must not sound on after the report.
    queue_.stop_sound();
    const services::MusicFault& fault = error.fault();
    throw Failed(Failure{error.number(), origin, std::string(text), fault.command_start,
                         fault.command_end, fault.reason});
  }
}

void Player::play_planned(std::span<const PlannedNote> notes) {
  // As a MusicString's commands are performed: each note's entry and its gap go in, and a
  // full queue is waited on, the entry already in kept; at the end, the foreground wait.
  bool queued = false;
  for (const PlannedNote& n : notes) {
    if (++planned_since_check_ % planned_between_checks == 0) queue_.check_ending();
    const long units = services::note_units(n.tempo, n.length, n.dots);
    services::ArticulatedUnits parts{units, 0};
    if (n.note != 0) parts = services::articulate(units, n.articulation);
    assert(n.note < frequencies_.size() && "note numbers run from 1 to 84, 0 a rest");
    const int frequency = frequencies_[n.note];
    bool tone_in = false;
    for (;;) {
      if (!tone_in) {
        if (queue_.queue_entry(services::EntryKind::note, static_cast<std::uint32_t>(parts.sounding), frequency,
                               n.tempo) == services::QueueAnswer::full) {
          keyboard_.check_events();
          queue_.start_playback();
          queue_.wait_for_room();
          continue;
        }
        tone_in = true;
        queued = true;
      }
      if (parts.gap > 0 && queue_.queue_entry(services::EntryKind::gap, static_cast<std::uint32_t>(parts.gap), 0,
                                              n.tempo) == services::QueueAnswer::full) {
        keyboard_.check_events();
        queue_.start_playback();
        queue_.wait_for_room();
        continue;
      }
      break;
    }
  }
  keyboard_.check_events();
  if (queued) queue_.start_playback();
  queue_.foreground_wait();
}

void Player::play_lines(std::string_view text) {
  for_each_line(text, [this](std::string_view line, std::size_t number) {
    if (is_call_line(line)) play(line, Origin{Origin::Kind::line, number});
    return true;
  });
}

void Player::finish() {
  while (queue_.playing()) {
    // Sleep to the end of the entry now sounding when more than a tick of it is left;
    // the clock switches the speaker off at the tick that finds the queue empty.
    if (queue_.remaining_ticks() > 1) {
      queue_.wait_for_room();
    } else {
      queue_.wait_tick();
    }
  }
}

void Player::stop() { queue_.stop_sound(); }

std::uint64_t Player::elapsed() { return host_.now() - started_; }

void Player::note_queued(const services::QueuedNote& note) {
  Heard& heard = heard_[notes_queued_ % heard_slots];
  ++notes_queued_;
  const std::size_t start = std::min(note.command_start, text_.size());
  const std::size_t end = std::clamp(note.command_end, start, text_.size());
  const std::size_t from = back_to_character(text_, start > context_before ? start - context_before : 0);
  const std::size_t to = on_to_character(text_, std::min(text_.size(), end + context_after));
  heard.origin = origin_;
  heard.context.assign(text_.substr(from, to - from));
  heard.mark_start = start - from;
  heard.mark_end = end - from;
  heard.command_start = start;
  heard.command_end = end;
  heard.octave = note.octave;
  heard.semitone = note.semitone;
}

Sounding Player::sounding() const {
  Sounding now;
  if (!queue_.playing()) return now;
  // Notes are taken in the order they were queued: the one begun last is the one before
  // those still pending.
  const auto pending = static_cast<std::uint64_t>(queue_.pending_notes());
  if (pending >= notes_queued_ || pending >= heard_slots) return now;
  const Heard& heard = heard_[(notes_queued_ - pending - 1) % heard_slots];
  now.playing = true;
  now.origin = heard.origin;
  now.context = heard.context;
  now.mark_start = heard.mark_start;
  now.mark_end = heard.mark_end;
  now.command_start = heard.command_start;
  now.command_end = heard.command_end;
  // "O4 C 1047 Hz": the language's own octave and the pitch, never a bare "C4", which
  // reads as another numbering's octave.
  now.note = heard.semitone < 0
                 ? std::string("rest")
                 : "O" + std::to_string(heard.octave) + " " +
                       semitone_names[static_cast<std::size_t>(heard.semitone)] + " " +
                       std::to_string(services::note_number_frequency(12 * heard.octave + heard.semitone + 1)) +
                       " Hz";
  return now;
}

}  // namespace speaker
